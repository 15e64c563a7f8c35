#include "check/check_run.h"

#include <algorithm>
#include <cstdio>

#include "host/answer_decode.h"
#include "host/stop_signal.h"

const char* check_command_name(uint8_t code) {
    const char* name = reader_command_name(code);
    return name ? name : "unknown";
}

static LinkAnswer logged(CheckRun& run, const char* what, LinkAnswer a) {
    run.unanswered = a.result == LINK_TIMEOUT ? run.unanswered + 1 : 0;
    if (run.logging)
        run.report->exchanges.push_back(
            CheckExchange{run.check, what, a.sent, a.received, a.result, a.status, a.ms});
    return a;
}

bool stop_requested(CheckRun& run) {
    if (run.stop == 0) run.stop = stop_signal_requested();
    return run.stop != 0;
}

bool begin_overwrite(CheckRun& run, const ByteList& original) {
    if (stop_requested(run)) return false;
    if (run.overwritten.empty()) run.overwritten = original;
    return true;
}

void block_restored(CheckRun& run) { run.overwritten.clear(); }

// What a command gets once the run stops: nothing went out.
static LinkAnswer not_sent() {
    LinkAnswer a{};
    a.result = LINK_PORT_ERROR;
    return a;
}

LinkAnswer send(CheckRun& run, uint8_t code, const ByteList& data) {
    static const uint8_t none[1] = {0};
    if (stop_requested(run) && run.overwritten.empty()) return not_sent();
    LinkAnswer a = link_command(*run.link, code, data.empty() ? none : data.data(), (uint32_t)data.size(),
                                run.options->timeout_ms);
    return logged(run, check_command_name(code), a);
}

LinkAnswer send_raw(CheckRun& run, const char* what, const ByteList& bytes) {
    if (stop_requested(run) && run.overwritten.empty()) return not_sent();
    return logged(run, what, link_raw(*run.link, bytes.data(), (uint32_t)bytes.size(), run.options->timeout_ms));
}

std::string outcome(uint8_t code, const LinkAnswer& a) {
    std::string text = check_command_name(code);
    switch (a.result) {
    case LINK_ANSWER: break;
    case LINK_TIMEOUT: return text + ": no answer";
    case LINK_CHECKSUM: return text + ": bad CHK";
    default: return text + ": port error";
    }
    char status[4];
    snprintf(status, sizeof status, "%02X", a.status);
    text += " ";
    text += status;
    if (!a.data.empty()) text += " " + hex_bytes(a.data);
    return text;
}

int fail(std::string& seen, const std::string& why) {
    seen = why;
    return CHECK_FAIL;
}
int skip(std::string& seen, const std::string& why) {
    seen = why;
    return CHECK_SKIP;
}
int pass(std::string& seen, const std::string& what) {
    seen = what;
    return CHECK_PASS;
}

enum { MAX_CARDS = 16 };

static bool has_card(const std::vector<TypeACard>& cards, const ByteList& uid) {
    for (const TypeACard& c : cards)
        if (c.uid == uid) return true;
    return false;
}

int wake_first(CheckRun& run, std::string& seen) {
    LinkAnswer wake = send(run, CMD_WUPA);
    if (!answered(wake)) return fail(seen, outcome(CMD_WUPA, wake));
    if (wake.status != 0) return skip(seen, "no Type A card answered WUPA");
    LinkAnswer select = send(run, CMD_SELECT);
    if (!succeeded(select) || select.data.size() < 5) return fail(seen, "after WUPA: " + outcome(CMD_SELECT, select));
    run.first = TypeACard{data_of(select, 1, 4), select.data[0]};
    // A card halted before the run is seen only here.
    if (!has_card(run.cards_a, run.first.uid)) run.cards_a.push_back(run.first);
    return CHECK_PASS;
}

int reach_card(CheckRun& run, const ByteList& uid, std::string& seen) {
    const std::string card = "card " + hex_bytes(uid);
    // The card was seen earlier in the run: WUPA must wake it, or another, whatever their state.
    if (wake_first(run, seen) != CHECK_PASS) return fail(seen, card + " not reached: " + seen);
    if (run.first.uid == uid) return CHECK_PASS;
    // HLTA sends every other woken card back to where it was: the idle ones answer REQA.
    for (int i = 0; i < MAX_CARDS; ++i) {
        LinkAnswer halt = send(run, CMD_HLTA);
        if (!answered(halt)) return fail(seen, card + " not reached: " + outcome(CMD_HLTA, halt));
        LinkAnswer reqa = send(run, CMD_REQA);
        if (!answered(reqa)) return fail(seen, card + " not reached: " + outcome(CMD_REQA, reqa));
        if (reqa.status != 0)
            return skip(seen, card + " cannot be reached: card " + hex_bytes(run.first.uid) +
                                  " answers every wake-up first; take the cards out of the field and back");
        LinkAnswer select = send(run, CMD_SELECT);
        if (!succeeded(select) || select.data.size() < 5)
            return fail(seen, card + " not reached: after REQA " + hex_bytes(reqa.data) + ": " + outcome(CMD_SELECT, select));
        if (data_of(select, 1, 4) == uid) return CHECK_PASS;
    }
    return fail(seen, card + " not reached in " + std::to_string(MAX_CARDS) + " REQAs");
}

int find_card(CheckRun& run, uint8_t sak_bits, const char* kind, TypeACard& card, std::string& seen) {
    if (run.first.uid.empty()) {
        int woken = wake_first(run, seen);
        if (woken == CHECK_FAIL) return woken;
        if (woken == CHECK_PASS) send(run, CMD_HLTA);
    }
    if (!run.first.uid.empty() && (run.first.sak & sak_bits) == sak_bits) {
        card = run.first;
        return CHECK_PASS;
    }
    for (const TypeACard& c : run.cards_a)
        if ((c.sak & sak_bits) == sak_bits) {
            card = c;
            return CHECK_PASS;
        }
    return skip(seen, std::string("no ") + kind + " in the field");
}

ByteList key_bytes(const CheckRun& run) {
    return ByteList(run.options->key, run.options->key + 6);
}

ByteList auth_data(int block, const ByteList& key, const ByteList& uid) {
    ByteList data = {MF_KEY_A, (uint8_t)block};
    for (uint8_t b : key) data.push_back(b);
    for (uint8_t b : uid) data.push_back(b);
    return data;
}

ByteList data_of(const LinkAnswer& a, size_t from, size_t n) {
    if (a.data.size() < from) return ByteList();
    const size_t end = std::min(a.data.size(), from + n);
    return ByteList(a.data.begin() + (long)from, a.data.begin() + (long)end);
}
