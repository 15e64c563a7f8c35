#include "check/check_run.h"

#include <algorithm>
#include <cstdio>

#include "reader/answer_decode.h"

const char* command_name(uint8_t code) {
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

LinkAnswer send(CheckRun& run, uint8_t code, const ByteList& data) {
    static const uint8_t none[1] = {0};
    LinkAnswer a = link_command(*run.link, code, data.empty() ? none : data.data(), (uint32_t)data.size(),
                                run.options->timeout_ms);
    return logged(run, command_name(code), a);
}

LinkAnswer send_raw(CheckRun& run, const char* what, const ByteList& bytes) {
    return logged(run, what, link_raw(*run.link, bytes.data(), (uint32_t)bytes.size(), run.options->timeout_ms));
}

std::string outcome(uint8_t code, const LinkAnswer& a) {
    std::string text = command_name(code);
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

bool select_card(CheckRun& run, const ByteList& uid, std::string& why) {
    LinkAnswer wake = send(run, CMD_WUPA);
    if (!succeeded(wake)) {
        why = outcome(CMD_WUPA, wake);
        return false;
    }
    for (int i = 0; i < MAX_CARDS; ++i) {
        LinkAnswer select = send(run, CMD_SELECT);
        if (!succeeded(select) || select.data.size() < 5) {
            why = "card " + hex_bytes(uid) + " not reached: " + outcome(CMD_SELECT, select);
            return false;
        }
        if (data_of(select, 1, 4) == uid) return true;
        send(run, CMD_HLTA);
    }
    why = "card " + hex_bytes(uid) + " not reached in " + std::to_string(MAX_CARDS) + " SELECTs";
    return false;
}

int find_card(CheckRun& run, uint8_t sak_bits, const char* kind, TypeACard& card, std::string& seen) {
    if (run.cards_a.empty()) {
        LinkAnswer wake = send(run, CMD_WUPA);
        if (!answered(wake)) return fail(seen, outcome(CMD_WUPA, wake));
        for (int i = 0; wake.status == 0 && i < MAX_CARDS; ++i) {
            LinkAnswer select = send(run, CMD_SELECT);
            if (!answered(select)) return fail(seen, outcome(CMD_SELECT, select));
            if (select.status != 0 || select.data.size() < 5) break;
            TypeACard found{data_of(select, 1, 4), select.data[0]};
            bool known = false;
            for (const TypeACard& c : run.cards_a) known = known || c.uid == found.uid;
            if (known) break;
            run.cards_a.push_back(found);
            send(run, CMD_HLTA);
        }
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
