// The battery's table and its run.
#include <chrono>
#include <ctime>

#include "check/checks.h"

static const Check BATTERY[] = {
    {"framing", "a module that answers", check_framing},
    {"errors", "a module that answers", check_errors},
    {"type-a-request", "an idle Type A card", check_type_a_request},
    {"type-a-select", "an idle Type A card", check_type_a_select},
    {"req-sel-auth-read", "an idle MIFARE Classic card reached first, --key, --block", check_req_sel_auth_read},
    {"type-a-anticollision", "two idle Type A cards or more", check_type_a_anticollision},
    {"type-a-halt", "a Type A card", check_type_a_halt},
    {"mifare-wrong-key", "a MIFARE Classic card", check_mifare_wrong_key},
    {"mifare-auth", "a MIFARE Classic card, --key", check_mifare_auth},
    {"mifare-write", "a MIFARE Classic card, --key, --block", check_mifare_write},
    {"mifare-sector", "a MIFARE Classic card, --key", check_mifare_sector},
    {"iso4-rats", "an ISO/IEC 14443-4 Type A card", check_iso4_rats},
    {"iso4-exchange", "an ISO/IEC 14443-4 Type A card", check_iso4_exchange},
    {"iso4-deselect", "an ISO/IEC 14443-4 Type A card", check_iso4_deselect},
    {"type-b-request", "a Type B card", check_type_b_request},
    {"type-b-attrib", "a Type B card", check_type_b_attrib},
    {"type-b-halt", "a Type B card", check_type_b_halt},
    {"timing", "a module that answers", check_timing},
};

static const uint32_t RATES[] = {115200, 57600, 38400, 19200, 9600, 4800};

std::string check_list() {
    std::string text;
    for (const Check& check : BATTERY) text += std::string("  ") + check.name + ": " + check.needs + "\n";
    return text;
}

static double clock_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static int reopen(ReaderLink& link, const CheckOptions& options, uint32_t baud, std::string& error) {
    link_settle(link);
    link_close(link);
    return link_open(link, options.port.c_str(), baud, error);
}

// The timing at each rate but the run's own, each a row of its own.
static void time_other_rates(CheckRun& run, const CheckOptions& options) {
    const uint32_t own = run.link->baud;
    for (uint32_t baud : RATES) {
        if (baud == own) continue;
        if (stop_requested(run)) break;
        CheckResult result{"timing at " + std::to_string(baud), CHECK_SKIP, ""};
        std::string error;
        if (reopen(*run.link, options, baud, error) != 0) {
            result.verdict = fail(result.seen, "cannot open " + options.port + " at " + std::to_string(baud) + ": " + error);
        } else if (!answered(send(run, CMD_REQA))) {
            result.seen = "the module does not answer at " + std::to_string(baud) + " baud";
        } else {
            result.verdict = check_timing_at(run, baud, result.seen);
        }
        run.report->results.push_back(result);
    }
    std::string error;
    if (reopen(*run.link, options, own, error) != 0)
        run.report->results.push_back(CheckResult{"timing at " + std::to_string(own), CHECK_FAIL,
                                                  "cannot open " + options.port + " again: " + error});
}

int run_module_check(ReaderLink& link, const CheckOptions& options, CheckReport& report) {
    const double start = clock_s();
    report.port = options.port;
    report.baud = link.baud;
    report.started = iso8601_utc(time(nullptr));
    report.settings = "block " + std::to_string(options.block) + ", key " +
                      hex_bytes(ByteList(options.key, options.key + 6)) + ", up to " + std::to_string(options.runs) +
                      " round trips a command, latency margin " + std::to_string((int)options.max_latency_ms) + " ms";
    CheckRun run{&link, &options, &report, "", true, 0, {}, {}, {}, 0};
    std::string silent;  // once the module stops answering, the rest cannot be judged
    for (const Check& check : BATTERY) {
        run.check = check.name;
        CheckResult result{check.name, CHECK_SKIP, silent};
        if (silent.empty()) {
            result.verdict = check.run(run, result.seen);
            if (stop_requested(run)) {
                // What the check saw after the stop says nothing about the module.
                report.results.push_back(CheckResult{check.name, CHECK_SKIP, "stopped"});
                break;
            }
            if (run.unanswered > 0 && !answered(send(run, CMD_REQA)))
                silent = std::string("the module stopped answering during ") + check.name;
        }
        report.results.push_back(result);
    }
    if (options.all_rates && silent.empty()) {
        run.check = "timing";
        time_other_rates(run, options);
    }
    report.seconds = clock_s() - start;
    report.stopped_by = run.stop;
    report.not_restored = run.overwritten;
    return count_verdict(report, CHECK_FAIL) == 0 ? 0 : 1;
}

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
