// The line itself: framing, the answers to broken commands, round-trip times.
#include "check/checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "reader/reader_protocol.h"
#include "tester/anticollision_cycle.h"

static ByteList frame_bytes(uint8_t head, const ByteList& data) {
    static const uint8_t none[1] = {0};
    uint8_t out[FRAME_BUFFER_SIZE];
    uint32_t n = build_frame(head, (uint32_t)data.size(), data.empty() ? none : data.data(), out);
    return ByteList(out, out + n);
}

// Long enough for a second copy of an answer, sent right after the first (within a byte
// time of its end), to come in whole at any rate, with 2 ms for the scheduler. A copy later
// than that comes as the next probe goes out, and fails it there.
static int drain_ms(uint32_t baud, size_t answer_bytes) {
    return (int)std::ceil(line_ms(baud, (uint32_t)(answer_bytes + 2))) + 2;
}

// Sends one probe and judges what came for it; "" when it was one good frame alone, with
// a status, and every field its command reads when it succeeded.
static std::string probe_fault(CheckRun& run, uint8_t code, const ByteList& data, LinkAnswer& a) {
    a = send(run, code, data);
    // A second answer to the probe before, still on its way as this one went out.
    for (const LinkAnswer& before : a.earlier)
        if (!before.late)
            return std::string(check_command_name(before.code)) + " answered again as " + check_command_name(code) +
                   " went out: " + outcome(before.code, before);
    if (a.result == LINK_TIMEOUT || a.result == LINK_PORT_ERROR) return outcome(code, a);
    std::vector<LinkAnswer> more = link_drain(*run.link, drain_ms(run.link->baud, a.received.size()));
    if (!more.empty()) {
        return std::string(check_command_name(code)) + " answered " + std::to_string(1 + more.size()) +
               " times; the second: " + outcome(code, more[0]);
    }
    std::string fault = frame_fault(a.received);
    if (fault.empty() && a.status == 0) fault = short_answer_fault(code, a.data);
    if (!fault.empty()) return std::string(check_command_name(code)) + ": " + fault + ": " + hex_bytes(a.received);
    return "";
}

// Short and long answers (a block read carries more than 16 bytes) and refusals, on
// commands that halt no card. MF_AUTH goes only to a MIFARE card SELECT gave, with its UID,
// and the block is read only where it opened it; block 64 is refused by the module.
int check_framing(CheckRun& run, std::string& seen) {
    const uint8_t block = (uint8_t)run.options->block;
    size_t longest = 0;
    int answers = 0;
    LinkAnswer a;
    ByteList uid;
    bool authenticated = false;
    const struct {
        uint8_t code;
        int block;  // for MF_READ
    } probes[] = {{CMD_WUPA, 0}, {CMD_SELECT, 0}, {CMD_MF_AUTH, 0}, {CMD_MF_READ, block},
                  {CMD_MF_READ, 64}, {CMD_REQA, 0}, {CMD_REQB, 0}};
    for (const auto& probe : probes) {
        ByteList data;
        if (probe.code == CMD_MF_AUTH) {
            if (uid.empty()) continue;
            data = auth_data(block, key_bytes(run), uid);
        }
        if (probe.code == CMD_MF_READ) {
            if (probe.block != 64 && !authenticated) continue;
            data = {(uint8_t)probe.block};
        }
        std::string fault = probe_fault(run, probe.code, data, a);
        if (!fault.empty()) return fail(seen, fault);
        if (probe.code == CMD_SELECT && a.status == 0 && (a.data[0] & 0x08)) uid = data_of(a, 1, 4);
        if (probe.code == CMD_MF_AUTH) authenticated = a.status == 0;
        longest = std::max(longest, a.received.size());
        ++answers;
    }
    return pass(seen, std::to_string(answers) + " answers, the longest " + std::to_string(longest) + " bytes");
}

int check_errors(CheckRun& run, std::string& seen) {
    ByteList bad_chk = frame_bytes(CMD_REQA, {});
    bad_chk.back() ^= 0x01;
    const struct {
        const char* what;
        ByteList frame;
    } broken[] = {
        {"REQA with a bad CHK", bad_chk},
        {"the unknown code 7E", frame_bytes(0x7E, {})},
        {"WUPA with a data byte", frame_bytes(CMD_WUPA, {0x00})},
    };
    std::string statuses;
    for (const auto& b : broken) {
        LinkAnswer a = send_raw(run, b.what, b.frame);
        if (a.result == LINK_TIMEOUT) return fail(seen, std::string(b.what) + ": no answer");
        if (a.result != LINK_ANSWER) return fail(seen, std::string(b.what) + ": an answer with a bad CHK");
        if (a.status == 0) return fail(seen, std::string(b.what) + ": status 00 " + hex_bytes(a.data));
        LinkAnswer next = send(run, CMD_REQA);
        if (!answered(next))
            return fail(seen, std::string("after ") + b.what + ": " + outcome(CMD_REQA, next));
        char status[8];
        snprintf(status, sizeof status, "%s%02X", statuses.empty() ? "" : ", ", a.status);
        statuses += status;
    }
    return pass(seen, "statuses " + statuses);
}

static const ByteList PAYMENT_SELECT = {0x00, 0xA4, 0x04, 0x00, 0x0E, '1', 'P', 'A', 'Y', '.', 'S', 'Y',
                                        'S', '.', 'D', 'D', 'F', '0', '1', 0x00};

const ByteList& payment_select() { return PAYMENT_SELECT; }

// What each timed command needs of the field before each sample, sent untimed. A request
// is sent again between two timed ones: the cards the timed one woke take it as an
// unexpected frame and fall back (a module that sends requests twice, or cards that answer
// in any state, answer it instead), so each timed request finds the field as the first did.
// An HLTA would not do: a module need not send one while it has no card selected.
enum Setup { SETUP_NONE, SETUP_REQUEST_AGAIN, SETUP_HLTA_WUPA, SETUP_WUPA_SELECT };

struct TimedCommand {
    uint8_t code;
    ByteList data;
    Setup before_each;
    const char* answer;  // the answer a present card gives
};

static void set_up(CheckRun& run, const TimedCommand& timed, bool first) {
    if (timed.before_each == SETUP_REQUEST_AGAIN && !first) send(run, timed.code);
    if (timed.before_each == SETUP_HLTA_WUPA) send(run, CMD_HLTA);
    if (timed.before_each == SETUP_HLTA_WUPA || timed.before_each == SETUP_WUPA_SELECT) send(run, CMD_WUPA);
    if (timed.before_each == SETUP_WUPA_SELECT) send(run, CMD_SELECT);
}

// Times one command; false when a run got no answer at all, or failed where the first run
// succeeded (or the other way) from the same field state (why says which). Two failures are
// the same answer whatever their values: what a value means is the module's.
static bool time_command(CheckRun& run, uint32_t baud, const TimedCommand& timed, std::string& why) {
    TimingSeries series{check_command_name(timed.code), timed.answer, baud, 0, 0, {}, 0, 0, run.options->runs};
    int over = 0;
    bool first_succeeded = false;
    uint8_t first_status = 0;
    // The requests and SELECT start from rest: no card left awake by the series before.
    if (timed.before_each != SETUP_NONE) rest_type_a(run);
    for (int i = 0; i < run.options->runs; ++i) {
        set_up(run, timed, i == 0);
        LinkAnswer a = send(run, timed.code, timed.data);
        if (!answered(a)) {
            why = outcome(timed.code, a) + " in run " + std::to_string(i + 1);
            return false;
        }
        if (series.samples.empty()) {
            first_status = a.status;
            first_succeeded = a.status == 0;
            // The command's frame and its answer's (STX LEN status data CHK), not whatever
            // else was read while waiting.
            series.line_ms = line_ms(baud, (uint32_t)(a.sent.size() + a.data.size() + 4));
            series.limit_ms = series.line_ms + run.options->max_latency_ms;
            if (a.status != 0) series.answer = "status " + hex_bytes({a.status}) + ": no card answered";
        } else if ((a.status == 0) != first_succeeded) {
            why = series.command + " answered " + hex_bytes({first_status}) + " in run 1 and " + hex_bytes({a.status}) +
                  " in run " + std::to_string(i + 1) + " from the same field state";
            return false;
        }
        series.samples.push_back(a.ms);
        // Once more than half the runs are over the limit the median is too.
        if (a.ms > series.limit_ms && ++over > run.options->runs / 2) break;
    }
    series.p50 = percentile(series.samples, 50);
    series.p99 = percentile(series.samples, 99);
    run.report->timing.push_back(series);
    return true;
}

// The card a timed command needs, selected, with what it needs started: "" or why not.
static std::string ready_card(CheckRun& run, uint8_t sak_bits, const char* kind, uint8_t start, ByteList* data) {
    TypeACard card;
    std::string why;
    if (select_kind(run, sak_bits, kind, card, why) != CHECK_PASS) return why;
    LinkAnswer a = start == CMD_MF_AUTH ? send(run, CMD_MF_AUTH, auth_data(run.options->block, key_bytes(run), card.uid))
                                        : send(run, start);
    if (!succeeded(a)) return hex_bytes(card.uid) + ": " + outcome(start, a);
    *data = start == CMD_MF_AUTH ? ByteList{(uint8_t)run.options->block} : payment_select();
    return "";
}

// The window's anti-collision test sends its next REQA one step after HLTA without waiting:
// an HLTA answer later than that, less the REQA's own line time, is taken for the REQA's.
static double hlta_limit_ms(uint32_t baud) { return ANTICOLL_STEP_MS - line_ms(baud, 10); }

int check_timing_at(CheckRun& run, uint32_t baud, std::string& seen) {
    run.logging = false;
    const size_t first = run.report->timing.size();
    std::string why, untimed;
    // REQA first, while cards are IDLE.
    bool all_answered = time_command(run, baud, {CMD_REQA, {}, SETUP_REQUEST_AGAIN, "ATQA of an IDLE card"}, why) &&
                        time_command(run, baud, {CMD_WUPA, {}, SETUP_REQUEST_AGAIN, "ATQA"}, why) &&
                        time_command(run, baud, {CMD_SELECT, {}, SETUP_HLTA_WUPA, "SAK and UID"}, why) &&
                        time_command(run, baud, {CMD_HLTA, {}, SETUP_WUPA_SELECT, "00 of the card selected"}, why);
    const struct {
        uint8_t code;
        uint8_t sak_bits;
        const char* kind;
        uint8_t start;
        const char* answer;
    } card_commands[] = {{CMD_MF_READ, 0x08, "MIFARE Classic card", CMD_MF_AUTH, "the 16 bytes of the block"},
                         {CMD_EXCHANGE, 0x20, "ISO/IEC 14443-4 Type A card", CMD_RATS, "the response APDU"}};
    for (const auto& c : card_commands) {
        if (!all_answered) break;
        ByteList data;
        const std::string not_ready = ready_card(run, c.sak_bits, c.kind, c.start, &data);
        if (!not_ready.empty())
            untimed += std::string("; ") + check_command_name(c.code) + " not timed: " + not_ready;
        else
            all_answered = time_command(run, baud, {c.code, data, SETUP_NONE, c.answer}, why);
    }
    if (all_answered) all_answered = time_command(run, baud, {CMD_REQB, {}, SETUP_NONE, "ATQB"}, why);
    run.logging = true;
    if (!all_answered) return fail(seen, why);

    std::string summary, slow;
    for (size_t i = first; i < run.report->timing.size(); ++i) {
        const TimingSeries& s = run.report->timing[i];
        std::string line = s.command + " p50 " + ms_text(s.p50) + " p99 " + ms_text(s.p99);
        if ((int)s.samples.size() < s.asked) line += " in " + round_trips_text(s);
        summary += (summary.empty() ? "" : "; ") + line;
        if (s.p50 > s.limit_ms)
            slow += (slow.empty() ? "" : "; ") + line + " over line " + ms_text(s.line_ms) + " + " +
                    ms_text(run.options->max_latency_ms);
        const double latest = s.samples.empty() ? 0 : *std::max_element(s.samples.begin(), s.samples.end());
        if (s.command == "HLTA" && latest > hlta_limit_ms(baud))
            slow += (slow.empty() ? "" : "; ") + std::string("HLTA answered after ") + ms_text(latest) + ", later than " +
                    ms_text(hlta_limit_ms(baud)) + ": the anti-collision test's next REQA goes out " +
                    std::to_string((int)ANTICOLL_STEP_MS) + " ms after HLTA";
    }
    if (!slow.empty()) return fail(seen, slow + untimed);
    return pass(seen, summary + untimed);
}

int check_timing(CheckRun& run, std::string& seen) { return check_timing_at(run, run.link->baud, seen); }
