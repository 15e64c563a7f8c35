// The line itself: framing, the answers to broken commands, round-trip times.
#include "check/checks.h"

#include <algorithm>
#include <cstdio>

#include "reader/reader_protocol.h"

static ByteList frame_bytes(uint8_t head, const ByteList& data) {
    static const uint8_t none[1] = {0};
    uint8_t out[FRAME_BUFFER_SIZE];
    uint32_t n = build_frame(head, (uint32_t)data.size(), data.empty() ? none : data.data(), out);
    return ByteList(out, out + n);
}

// Long enough for a second answer of any size to come in after the first, at any rate.
static int drain_ms(uint32_t baud) { return (int)line_ms(baud, 260) + 20; }

// Sends one probe and judges what came for it; "" when it was one good frame alone.
static std::string probe_fault(CheckRun& run, uint8_t code, const ByteList& data, LinkAnswer& a) {
    a = send(run, code, data);
    // A second answer to the probe before, still on its way as this one went out.
    for (const LinkAnswer& before : a.earlier)
        if (!before.late)
            return std::string(check_command_name(before.code)) + " answered again as " + check_command_name(code) +
                   " went out: " + outcome(before.code, before);
    if (a.result == LINK_TIMEOUT || a.result == LINK_PORT_ERROR) return outcome(code, a);
    std::vector<LinkAnswer> more = link_drain(*run.link, drain_ms(run.link->baud));
    if (!more.empty()) {
        return std::string(check_command_name(code)) + " answered " + std::to_string(1 + more.size()) +
               " times; the second: " + outcome(code, more[0]);
    }
    std::string fault = frame_fault(a.received);
    if (!fault.empty()) return std::string(check_command_name(code)) + ": " + fault + ": " + hex_bytes(a.received);
    return "";
}

// Short and long answers (a block read carries more than 16 bytes), on commands that leave
// the cards as they were found: WUPA after REQA keeps idle cards idle, and the failed read
// at the end drops the selected card back where it came from.
int check_framing(CheckRun& run, std::string& seen) {
    const uint8_t block = (uint8_t)run.options->block;
    size_t longest = 0;
    int answers = 0;
    ByteList uid;
    const uint8_t codes[] = {CMD_REQA, CMD_WUPA, CMD_SELECT, CMD_MF_AUTH, CMD_MF_READ, CMD_MF_READ, CMD_REQB};
    for (size_t i = 0; i < sizeof codes; ++i) {
        ByteList data;
        if (codes[i] == CMD_MF_AUTH) data = auth_data(block, key_bytes(run), uid);
        if (codes[i] == CMD_MF_READ) data = {codes[i - 1] == CMD_MF_READ ? (uint8_t)64 : block};
        LinkAnswer a;
        std::string fault = probe_fault(run, codes[i], data, a);
        if (!fault.empty()) return fail(seen, fault);
        if (codes[i] == CMD_SELECT) uid = data_of(a, 1, 4);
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

// The timed commands: each needs its setup (untimed) before every run or once.
struct TimedCommand {
    uint8_t code;
    ByteList data;
    uint8_t before_each;  // a command sent untimed before each run, or 0
};

static const ByteList PAYMENT_SELECT = {0x00, 0xA4, 0x04, 0x00, 0x0E, '1', 'P', 'A', 'Y', '.', 'S', 'Y',
                                        'S', '.', 'D', 'D', 'F', '0', '1', 0x00};

const ByteList& payment_select() { return PAYMENT_SELECT; }

// Times one command; false when a run got no answer at all (why says which).
static bool time_command(CheckRun& run, uint32_t baud, const TimedCommand& timed, std::string& why) {
    TimingSeries series{check_command_name(timed.code), baud, 0, 0, {}, 0, 0, run.options->runs};
    int over = 0;
    for (int i = 0; i < run.options->runs; ++i) {
        if (timed.before_each) send(run, timed.before_each);
        LinkAnswer a = send(run, timed.code, timed.data);
        if (!answered(a)) {
            why = outcome(timed.code, a) + " in run " + std::to_string(i + 1);
            return false;
        }
        if (series.samples.empty()) {
            // The command's frame and its answer's (STX LEN status data CHK), not whatever
            // else was read while waiting.
            series.line_ms = line_ms(baud, (uint32_t)(a.sent.size() + a.data.size() + 4));
            series.limit_ms = series.line_ms + run.options->max_latency_ms;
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

int check_timing_at(CheckRun& run, uint32_t baud, std::string& seen) {
    std::vector<TimedCommand> commands = {{CMD_REQA, {}, 0}, {CMD_WUPA, {}, 0}, {CMD_SELECT, {}, CMD_WUPA}};
    std::string why;
    TypeACard mifare, iso4;
    const bool has_mifare = find_card(run, 0x08, "", mifare, why) == CHECK_PASS;
    const bool has_iso4 = find_card(run, 0x20, "", iso4, why) == CHECK_PASS;
    run.logging = false;
    const size_t first = run.report->timing.size();
    bool all_answered = true;
    for (const TimedCommand& timed : commands) all_answered = all_answered && time_command(run, baud, timed, why);
    if (all_answered && has_mifare && reach_card(run, mifare.uid, why) == CHECK_PASS &&
        succeeded(send(run, CMD_MF_AUTH, auth_data(run.options->block, key_bytes(run), mifare.uid))))
        all_answered = time_command(run, baud, {CMD_MF_READ, {(uint8_t)run.options->block}, 0}, why);
    if (all_answered && has_iso4 && reach_card(run, iso4.uid, why) == CHECK_PASS && succeeded(send(run, CMD_RATS)))
        all_answered = time_command(run, baud, {CMD_EXCHANGE, PAYMENT_SELECT, 0}, why);
    if (all_answered) all_answered = time_command(run, baud, {CMD_REQB, {}, 0}, why);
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
    }
    if (!slow.empty()) return fail(seen, slow);
    return pass(seen, summary);
}

int check_timing(CheckRun& run, std::string& seen) { return check_timing_at(run, run.link->baud, seen); }
