// The battery's table and its run.
#include <algorithm>
#include <chrono>
#include <ctime>

#include "check/checks.h"

// The checks that need IDLE cards come before anything halts them (a halted card never
// comes back to IDLE); the timing, which times REQA and REQB on present cards, before the
// anticollision check and the Type B checks halt them.
static const Check BATTERY[] = {
    {"framing", "a module that answers", check_framing, false},
    {"errors", "a module that answers", check_errors, false},
    {"type-a-request", "an idle Type A card", check_type_a_request, true},
    {"type-a-select", "a Type A card", check_type_a_select, true},
    {"req-sel-auth-read", "an idle MIFARE Classic card, --key, --block", check_req_sel_auth_read, true},
    {"timing", "a module that answers; a MIFARE Classic, an ISO/IEC 14443-4 Type A and a Type B card to time "
               "their commands", check_timing, false},
    {"type-a-anticollision", "two idle Type A cards or more", check_type_a_anticollision, true},
    {"type-a-halt", "a Type A card (a MIFARE Classic one, --key, --block, to try a read after HLTA)", check_type_a_halt, true},
    {"mifare-wrong-key", "a MIFARE Classic card", check_mifare_wrong_key, true},
    {"mifare-auth", "a MIFARE Classic card, --key", check_mifare_auth, true},
    {"mifare-write", "a MIFARE Classic card, --key, --block", check_mifare_write, true},
    {"mifare-sector", "a MIFARE Classic card, --key", check_mifare_sector, true},
    {"iso4-rats", "an ISO/IEC 14443-4 Type A card", check_iso4_rats, true},
    {"iso4-exchange", "an ISO/IEC 14443-4 Type A card", check_iso4_exchange, true},
    {"iso4-deselect", "an ISO/IEC 14443-4 Type A card", check_iso4_deselect, true},
    {"type-b-request", "a Type B card", check_type_b_request, true},
    {"type-b-attrib", "a Type B card", check_type_b_attrib, true},
    {"type-b-halt", "a Type B card", check_type_b_halt, true},
};

// time_other_rates steps through this list and leaves out the rate the run is already at. The
// planned count in run_module_check subtracts one for that, so it counts on the link's own rate
// being one of these six.
static const uint32_t RATES[] = {115200, 57600, 38400, 19200, 9600, 4800};

// The widest of the battery's names and of a rate row's name, so rows printed before the run ends
// line up with later ones. With the present table it is 20, from type-a-anticollision; "timing at
// 115200" is 16.
size_t check_name_width() {
    size_t width = std::string("timing at 115200").size();  // the --all-rates rows
    for (const Check& check : BATTERY) width = std::max(width, std::string(check.name).size());
    return width;
}

// Both the progress struct and its callback may be null; the run then goes on untold.
static void started(const CheckProgress* progress, int place, int planned, const std::string& name) {
    if (progress && progress->started) progress->started(progress->context, place, planned, name);
}

// The result is stored before the callback hears of it, so results.size() already counts the row
// being shown.
static void add_result(CheckRun& run, const CheckProgress* progress, const CheckResult& result) {
    run.report->results.push_back(result);
    if (progress && progress->finished) progress->finished(progress->context, result);
}

std::string check_list() {
    std::string text;
    for (const Check& check : BATTERY) text += std::string("  ") + check.name + ": " + check.needs + "\n";
    return text;
}

std::vector<std::string> check_rows(const CheckOptions& options) {
    std::vector<std::string> rows;
    for (const Check& check : BATTERY) {
        rows.push_back(check.name);
        if (!options.all_rates || check.run != check_timing) continue;
        for (uint32_t baud : RATES)
            if (baud != options.baud) rows.push_back("timing at " + std::to_string(baud));
    }
    return rows;
}

// Seconds on the steady clock, so a change of the system time during a run cannot distort its
// length. Only the difference of two readings means anything; the start time in the report comes
// from time() instead.
static double clock_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The link is settled before it is closed, so what the last command still brings is taken in at
// the old rate and not met at the new one. The result is link_open's: 0, or nonzero with error
// filled.
static int reopen(ReaderLink& link, const CheckOptions& options, uint32_t baud, std::string& error) {
    link_settle(link);
    link_close(link);
    return link_open(link, options.port.c_str(), baud, error);
}

// The timing at each rate but the run's own, each a row of its own.
static void time_other_rates(CheckRun& run, const CheckOptions& options, const CheckProgress* progress) {
    // Kept before the first reopen, because the link has to come back to this rate at the end
    // whatever happens in the loop.
    const uint32_t own = run.link->baud;
    int place = (int)run.report->results.size();
    for (uint32_t baud : RATES) {
        if (baud == own) continue;
        // A stop leaves the loop but not the function: the reopen at the run's own rate below
        // still takes place.
        if (stop_requested(run)) break;
        CheckResult result{"timing at " + std::to_string(baud), CHECK_SKIP, ""};
        started(progress, ++place, run.report->planned, result.name);
        std::string error;
        if (reopen(*run.link, options, baud, error) != 0) {
            result.verdict = fail(result.seen, "cannot open " + options.port + " at " + std::to_string(baud) + ": " + error);
        } else if (!answered(send(run, CMD_REQA))) {
            // Only seen is set here, so the verdict stays the CHECK_SKIP the result began with:
            // silence at another rate is a skip, while a port that will not open is a failure.
            result.seen = "the module does not answer at " + std::to_string(baud) + " baud";
        } else {
            result.verdict = check_timing_at(run, baud, result.seen);
        }
        add_result(run, progress, result);
    }
    // The checks after the timing use this same link, so it must be back at the run's own rate. A
    // failure here adds a row beyond the planned count.
    std::string error;
    if (reopen(*run.link, options, own, error) != 0)
        add_result(run, progress, CheckResult{"timing at " + std::to_string(own), CHECK_FAIL,
                                              "cannot open " + options.port + " again: " + error});
}

int run_module_check(ReaderLink& link, const CheckOptions& options, CheckReport& report,
                     const CheckProgress* progress) {
    const double start = clock_s();
    report.port = options.port;
    report.baud = link.baud;
    report.started = iso8601_utc(time(nullptr));
    report.strict = options.strict;
    report.settings = "block " + std::to_string(options.block) + ", key " +
                      hex_bytes(ByteList(options.key, options.key + 6)) + ", up to " + std::to_string(options.runs) +
                      " round trips a command, latency margin " + std::to_string((int)options.max_latency_ms) + " ms" +
                      (options.strict ? ", strict" : "");
    CheckRun run{&link, &options, &report, "", true, 0, {}, false, {}, -1, {}, 0, {}, {}, {}, 0, false, {}, {}};
    const int battery = (int)(sizeof BATTERY / sizeof BATTERY[0]);
    report.planned = battery + (options.all_rates ? (int)(sizeof RATES / sizeof RATES[0]) - 1 : 0);
    std::string silent;  // once the module stops answering, the rest cannot be judged
    int card_checks = 0, card_skips = 0;
    for (const Check& check : BATTERY) {
        if (stop_requested(run)) break;
        run.check = check.name;
        started(progress, (int)report.results.size() + 1, report.planned, check.name);
        CheckResult result{check.name, CHECK_SKIP, silent};
        if (silent.empty()) {
            result.verdict = check.run(run, result.seen);
            if (stop_requested(run)) {
                // What the check saw after the stop says nothing about the module.
                add_result(run, progress, CheckResult{check.name, CHECK_SKIP, "stopped"});
                break;
            }
            if (run.unanswered > 0 && !answered(send(run, CMD_REQA)))
                silent = std::string("the module stopped answering during ") + check.name;
        }
        card_checks += check.needs_card;
        card_skips += check.needs_card && result.verdict == CHECK_SKIP;
        // On a production line the field always holds the reference cards: a skip is a fault.
        if (options.strict && result.verdict == CHECK_SKIP)
            result = CheckResult{check.name, CHECK_FAIL, "skipped, and --strict: needs " + std::string(check.needs) + "; " +
                                                             result.seen};
        add_result(run, progress, result);
        if (!run.port_failed.empty()) break;  // nothing more can be judged, nor sent
        // The other rates right after the own one, while the cards are as the timing found them.
        if (options.all_rates && silent.empty() && !stop_requested(run) && check.run == check_timing)
            time_other_rates(run, options, progress);
    }
    overwrite_ended(run);  // whatever check left the block, no signal stays held past the run
    report.no_card = silent.empty() && run.stop == 0 && card_checks > 0 && card_skips == card_checks;
    report.seconds = clock_s() - start;
    report.stopped_by = run.stop;
    report.not_restored = run.overwritten;
    report.port_failed = run.port_failed;
    if (!report.port_failed.empty()) return CHECK_PORT_FAILED;
    return count_verdict(report, CHECK_FAIL) == 0 && !report.no_card ? 0 : 1;
}

// Also decides the exit status, as the count of CHECK_FAIL must be 0 for a run to pass.
int count_verdict(const CheckReport& report, int verdict) {
    int n = 0;
    for (const CheckResult& result : report.results) n += result.verdict == verdict;
    return n;
}

const char* verdict_name(int verdict) {
    switch (verdict) {
    case CHECK_PASS: return "PASS";
    case CHECK_FAIL: return "FAIL";
    default: return "SKIP";
    }
}
