/*
 * Holds what a run on one port and a run on several share: opening and closing the output files,
 * the messages on standard error, and the JUnit suite. An OutputFile with an empty path stands for
 * an option not given, and the write and close helpers treat it as success. The reporting
 * functions take a prefix, who, that names the module when there are several and is empty for one.
 * The clock functions collect a time per finished check, which check_junit_suite matches to the
 * results by position.
 */
#include "check/check_outputs.h"

#include <algorithm>
#include <cstdio>

#include "hextext/hex_text.h"
#include "host/escape.h"
#include "host/reader_link.h"
#include "host/stop_signal.h"

bool open_output(const char* option, const std::string& path, OutputFile& file) {
    std::string error;
    if (path.empty() || output_open(file, path, &error)) return true;
    fprintf(stderr, "vmr410 check: %s %s\n", option, error.c_str());
    return false;
}

// Passes on all four whether or not they were opened, so output_abandon has to accept a file that
// never was.
void abandon_outputs(CheckOutputs& outputs) {
    output_abandon(outputs.log.file);
    output_abandon(outputs.json);
    output_abandon(outputs.report);
    output_abandon(outputs.junit);
}

// Closing is part of the result: a failure that shows only at output_close still makes this false
// and prints the message.
bool closed(const char* option, OutputFile& file) {
    if (file.path.empty() || output_close(file) == 0) return true;
    fprintf(stderr, "vmr410 check: %s\n", output_failure(option, file).c_str());
    return false;
}

bool write_output(const char* option, OutputFile& file, const std::string& text) {
    if (file.path.empty()) return true;
    output_write(file, text);
    return closed(option, file);
}

void report_stop(const CheckReport& report, int block, const std::string& who) {
    const std::string name = "block " + std::to_string(block);
    // The promise that the block is intact is made only when nothing is left to restore; otherwise
    // report_not_restored, which both callers run first, has given the bytes.
    if (report.not_restored.empty())
        fprintf(stderr, "vmr410 check: %sinterrupted by %s; %s holds what it held before\n", who.c_str(),
                stop_signal_name(report.stopped_by), name.c_str());
    else
        fprintf(stderr, "vmr410 check: %sinterrupted by %s\n", who.c_str(), stop_signal_name(report.stopped_by));
}

void report_port_failed(const CheckReport& report, const std::string& who) {
    if (report.port_failed.empty()) return;
    // The last result names the check that was under way; with no results the message leaves the
    // place out.
    const std::string at = report.results.empty() ? "" : " during " + report.results.back().name;
    fprintf(stderr, "vmr410 check: %s%s failed%s: %s; the run stopped\n", who.c_str(), report.port.c_str(),
            at.c_str(), report.port_failed.c_str());
}

void report_not_restored(const CheckReport& report, int block, const std::string& who) {
    if (report.not_restored.empty()) return;
    const std::string bytes = hex_bytes(report.not_restored.data(), report.not_restored.size());
    // With several modules the suggested command must name the port, or it could reach the wrong
    // one.
    const std::string port = who.empty() ? "" : "-p " + report.port + " ";
    fprintf(stderr,
            "vmr410 check: %sblock %d not restored; it held %s\n"
            "  to write it back: vmr410 %swupa select auth %d write %d \"%s\"\n",
            who.c_str(), block, bytes.c_str(), port.c_str(), block, block, bytes.c_str());
}

void print_journal_notes(const std::vector<std::string>& notes, const std::string& who) {
    const std::string first = "vmr410 check: " + who;
    for (const std::string& note : notes) {
        // A note may span lines, and only its first gets the prefix: "a\nb" prints the prefix with
        // a, then b alone. The note is split before shown_text, so each piece is passed to it
        // without its line break.
        size_t from = 0;
        for (size_t end; (end = note.find('\n', from)) != std::string::npos; from = end + 1)
            fprintf(stderr, "%s%s\n", from == 0 ? first.c_str() : "", shown_text(note.substr(from, end - from)).c_str());
        fprintf(stderr, "%s%s\n", from == 0 ? first.c_str() : "", shown_text(note.substr(from)).c_str());
    }
}

void check_clock_started(CheckClock& clock) { clock.started_ms = link_clock_ms(); }

// Appends one time per call, so starts and finishes must come in pairs and in the order of the
// results.
void check_clock_finished(CheckClock& clock) { clock.ms.push_back(link_clock_ms() - clock.started_ms); }

JunitSuite check_junit_suite(const CheckReport& report, const std::vector<std::string>& rows,
                             const CheckClock* clock) {
    JunitSuite suite{report.port, {}, report.seconds};
    // A port that never opened gives a single failed case named "port", and the planned rows are
    // left out.
    if (!report.port_error.empty()) {
        suite.cases.push_back(ScriptCase{"port", false, report.port_error, 0, false, report.port_error});
        return suite;
    }
    for (size_t i = 0; i < report.results.size(); ++i) {
        const CheckResult& r = report.results[i];
        // The time is 0 when there is no clock or it holds fewer entries than there are results.
        const double ms = clock && i < clock->ms.size() ? clock->ms[i] : 0;
        suite.cases.push_back(ScriptCase{r.name, r.verdict == CHECK_PASS, r.seen, ms, r.verdict == CHECK_SKIP,
                                         r.verdict == CHECK_FAIL ? r.seen : "", r.seen.empty() ? "skipped" : r.seen});
    }
    const std::string why = report.stopped_by != 0
                                ? std::string("not run: stopped by ") + stop_signal_name(report.stopped_by)
                                : "not run";
    // Planned checks without a result are added as skipped, so a run cut short still lists them:
    // with 18 rows and results for 3 of them, 15 are added here. Rows are matched by name, so
    // check_rows and the results must spell them alike.
    for (const std::string& row : rows) {
        const bool ran = std::any_of(report.results.begin(), report.results.end(),
                                     [&](const CheckResult& r) { return r.name == row; });
        if (!ran) suite.cases.push_back(ScriptCase{row, false, "", 0, true, "", why});
    }
    return suite;
}
