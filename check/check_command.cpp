/*
 * Runs the module check as a command, on a port it opens itself or on a link the prompt already
 * holds. Both ways go through prepare, which parses the words, opens the output files and settles
 * the ports before anything is sent; one port then goes to run_on_link, several to
 * run_check_modules. While the battery runs it calls on_started and on_finished, which share one
 * LiveTable for the rows, the progress line, the times and the first write error. The output files
 * are written from the finished report, and the exit status is settled last.
 */
#include "check/check_command.h"

#include <cerrno>
#include <cstring>

#include <CLI/CLI.hpp>

#include "check/block_journal.h"
#include "check/check_modules.h"
#include "hextext/hex_text.h"
#include "host/escape.h"
#include "host/files.h"
#include "host/link_messages.h"
#include "host/stop_signal.h"

// The order of the values matters: run_check_command lets a failed log replace only a status below
// EXIT_CHECK_USAGE. check_modules.cpp returns 2, 3 and 5 as bare numbers, so a change here has to
// be made there too.
enum { EXIT_CHECK_FAILED = 1, EXIT_CHECK_USAGE = 2, EXIT_CHECK_PORT = 3, EXIT_CHECK_OUTPUT = 5 };

// Goes at the end of --help, after the list of checks. The exit statuses it promises come from the
// enum above and from 128 + the signal in run_on_link, so text and code must change together.
static const char EXAMPLES[] =
    "\nExamples:\n"
    "  vmr410 -p /dev/ttyUSB0 -b 115200 check\n"
    "  vmr410 -p COM3 check --key FFFFFFFFFFFF --block 8 --report module.html --json module.json\n"
    "  vmr410 -p /dev/ttyUSB0 check --all-rates --max-latency 20\n"
    "  vmr410 -p /dev/ttyUSB0 check --strict      # a production line: every reference card present\n"
    "  vmr410 -b 115200 check -p /dev/ttyUSB0 -p /dev/ttyUSB1 -p /dev/ttyUSB2 --junit modules.xml\n"
    "\nExit status: 0 nothing failed; 1 a check failed, or every check that needs a card skipped (no\n"
    "card in the field), or with --strict any check skipped; 2 bad option or an output file that\n"
    "cannot be written (a FIFO or a device is refused), nothing sent; 3 the port cannot be opened,\n"
    "or failed during the run, which stopped there;\n"
    "5 an output (standard output, --log, --json, --report, --junit) failed while written; 130 or 143\n"
    "stopped by SIGINT or SIGTERM; 129, 130, 131 or 143 when SIGHUP, SIGINT, SIGQUIT or SIGTERM\n"
    "(a second Ctrl-C too) came while the block was overwritten: each is only noted until the\n"
    "block is put back (if it cannot be, what it held is printed on standard error). What the\n"
    "block held is kept in $XDG_STATE_HOME/vmr410/ (~/.local/state/vmr410/; on Windows\n"
    "%LOCALAPPDATA%\\vmr410\\) until the restore is read back: after a run killed or a power cut\n"
    "in between, the next check puts it back first. With several -p the status is the worst of the\n"
    "modules': 3 when a port could not be opened or failed, else 1 when a\n"
    "module failed, else 0; 5 and 129 to 143 as for one. A check that does not find the card\n"
    "it needs in the field is SKIP, not FAIL, and says which card. The checks that need idle cards\n"
    "skip when the cards are halted (a second run right after the first): take them out of the\n"
    "field and back. Each row is printed as its check finishes; on a terminal, standard error\n"
    "shows the check running.\n"
    "\nSeveral modules: -p after check, once for each, checks them side by side, a connection each\n"
    "(the tool's -p is then not used; -b and -t hold for all). The table has a row per check and\n"
    "a column per module, the numbers of the list above it (the FAIL and SKIP reasons under the\n"
    "row), or where that is wider than the terminal ($COLUMNS when standard output is no\n"
    "terminal, else 80) a block per module; then a summary line per module. A module that fails,\n"
    "or whose port fails, does not stop the others. --json holds {\"modules\": [...]}, an object as\n"
    "for one module for each (one -p keeps the single object); --junit a test suite per module;\n"
    "--report a section per module; --log each module's transcript in turn.\n";

// Six bytes of hex, spaces between pairs optional.
static std::string key_error(const std::string& text, uint8_t* key) {
    // Returns the message, or an empty string once the six bytes are in key. key is written only
    // at the very end, so a refused text leaves what it held. "FF FF FF FF FF FF" and
    // "FFFFFFFFFFFF" both come to 12 digits.
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        // The cast is needed where char is signed: isxdigit is undefined for the negative value a
        // byte above 127 would give.
        if (!isxdigit((unsigned char)c)) return "--key " + text + ": not hex";
        digits += c;
    }
    // Counting before decoding keeps a text of any length within the 64 bytes of the buffer: 12
    // digits make 6 bytes.
    if (digits.size() != 12) return "--key " + text + ": a key is 6 bytes";
    uint8_t bytes[64];
    uint32_t n = 0;
    hex_text_bytes(digits.c_str(), bytes, &n);
    if (n != 6) return "--key " + text + ": a key is 6 bytes";
    memcpy(key, bytes, 6);
    return "";
}

// The block is written and restored, so it must be a data block: never block 0 (the
// manufacturer's) nor a sector trailer (a wrong write there locks the sector).
static std::string block_error(int block) {
    const std::string name = "--block " + std::to_string(block);
    if (block < 1 || block > 63) return name + ": a block is 1 to 63";
    // 63 passes the range test above but stops here, since 63 % 4 is 3; the highest block accepted
    // is therefore 62. Blocks 4, 5 and 6 pass, 7 does not.
    if (block % 4 == 3) return name + ": a sector trailer; the check writes the block, so it must be a data block";
    return "";
}

// The options are bound to the fields of out, so parsing writes straight into it: a field whose
// option is absent keeps its value, and after an error out may be partly filled. Callers must go
// by done, not by the status, because 0 is returned both to go on and after --help.
int parse_check_args(const std::vector<std::string>& args, CheckCommandLine& out, bool& done) {
    done = false;
    CLI::App app{"vmr410 check: whether the reader module does what the tester relies on, and how fast.\n"
                 "Runs a battery of checks with the cards that are in the field.",
                 "vmr410 check"};
    std::string key;
    app.add_option("--key", key, "key A of the MIFARE Classic card (default 3C5A7E91B4D2)")->type_name("KEY");
    app.add_option("--block", out.options.block, "a data block the check may write; restored afterwards (default 4)")
        ->type_name("N");
    app.add_option("-p,--port", out.ports,
                   "a module to check; once per module, checked side by side (replaces the tool's -p)")
        ->type_name("PORT");
    app.add_option("--json", out.json_path,
                   "write the results, times and answers as JSON (with several -p: {\"modules\": [...]})")
        ->type_name("FILE");
    app.add_option("--junit", out.junit_path, "write the checks as JUnit XML: a test suite per module")
        ->type_name("FILE");
    app.add_option("--report", out.report_path, "write a report: one HTML page with charts (a section per module)")
        ->type_name("FILE.html");
    app.add_option("--max-latency", out.options.max_latency_ms,
                   "how far a command's median round trip may exceed its line time (default 100)")
        ->check(CLI::Validator(
            [](std::string& text) {
                char* end = nullptr;
                const double ms = strtod(text.c_str(), &end);
                // An empty text needs its own test, as strtod then stops at the terminating zero
                // just as it does after a good number. "20ms" fails on *end, and "nan" and "inf"
                // fail the range comparisons.
                if (!text.empty() && *end == 0 && ms >= 0 && ms <= 100000) return std::string();
                return "'" + text + "' is not a number of milliseconds from 0 to 100000 (e.g. --max-latency 20)";
            },
            ""))
        ->type_name("MS");
    app.add_option("--runs", out.options.runs, "round trips timed per command (default 20)")
        ->check(CLI::Validator(
            [](std::string& text) {
                char* end = nullptr;
                const long n = strtol(text.c_str(), &end, 10);
                // A number too large for a long comes back from strtol as LONG_MAX and so fails
                // the upper limit; "2.5" fails because strtol stops at the point.
                if (!text.empty() && *end == 0 && n >= 1 && n <= 10000) return std::string();
                return "'" + text + "' is not a whole number from 1 to 10000 (e.g. --runs 20)";
            },
            ""))
        ->type_name("N");
    app.add_flag("--all-rates", out.options.all_rates, "the timing at each of the six rates the module answers at");
    app.add_flag("--strict", out.options.strict,
                 "a check that skips fails the run, naming the card it needed (for a field that always holds "
                 "the reference cards)");
    app.footer("\nThe checks, in the order they run, and what each needs:\n" + check_list() + EXAMPLES);
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        // A validator's message already states the range and an example, so the pointer to --help
        // is added only to the other errors.
        const bool value = dynamic_cast<const CLI::ValidationError*>(&e) != nullptr;
        return "vmr410 check: " + shown_text(e.what()) + (value ? "" : " (vmr410 check --help lists the options)") +
               "\n";
    });
    // CLI11 takes the words of a vector from its back, so they must be handed over last word
    // first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        done = true;
        // exit prints the help or the error and returns 0 for --help. CLI11's various error codes
        // are all folded into the one usage status.
        return app.exit(e) == 0 ? 0 : EXIT_CHECK_USAGE;
    }
    // The checks from here on run only while error is empty, so the user sees one message: the
    // key's first, then a repeated port, then the block. An empty --key counts as not given.
    std::string error = key.empty() ? "" : key_error(key, out.options.key);
    // Two runs on one line would take each other's answers.
    for (size_t i = 0; error.empty() && i < out.ports.size(); ++i)
        for (size_t k = 0; k < i; ++k)
            if (out.ports[k] == out.ports[i]) error = "-p " + out.ports[i] + ": given twice; each module once";
    if (error.empty()) error = block_error(out.options.block);
    if (!error.empty()) {
        fprintf(stderr, "vmr410 check: %s\n", shown_text(error).c_str());
        done = true;
        return EXIT_CHECK_USAGE;
    }
    return 0;
}

// The table grows on out as the checks finish; on a terminal, stderr shows the check that
// runs ("check 7/18 mifare-write..."), a line that each row then takes the place of.
// Blanks, not an escape sequence, wipe the line: every console takes them.
struct LiveTable {
    FILE* out;
    bool progress;
    int shown;  // the length of the progress line on the terminal, 0 for none
    int out_error = 0;  // errno of the first write of out that failed (the stream keeps no errno)
    // Kept even when progress is false, since the JUnit times are taken from it.
    CheckClock clock;
};

// The flush both shows the row at once and brings out a write error the buffer would hide. Only
// the first error is kept. Callers set errno to 0 before they print, so that an old value is not
// blamed; if it is still 0 when ferror reports a failure, EIO stands in.
static void note_out_error(LiveTable& live) {
    if (live.out_error == 0 && (fflush(live.out) != 0 || ferror(live.out))) live.out_error = errno ? errno : EIO;
}

// Prints as many blanks as the line was long, between two carriage returns: "check 7/18
// mifare-write..." takes 26. With shown at 0 nothing is sent, so standard error stays untouched
// when there is no progress line.
static void clear_progress(LiveTable& live) {
    if (live.shown == 0) return;
    fprintf(stderr, "\r%*s\r", live.shown, "");
    fflush(stderr);
    live.shown = 0;
}

static void on_started(void* context, int place, int planned, const std::string& name) {
    LiveTable& live = *(LiveTable*)context;
    // Comes before the test of progress, because the time is wanted for JUnit without a terminal
    // too.
    check_clock_started(live.clock);
    if (!live.progress) return;
    clear_progress(live);
    live.shown = fprintf(stderr, "check %d/%d %s...", place, planned, name.c_str());
    // fprintf returns a negative number on failure; that counts as no line to wipe.
    if (live.shown < 0) live.shown = 0;
    fflush(stderr);
}

static void on_finished(void* context, const CheckResult& result) {
    LiveTable& live = *(LiveTable*)context;
    // The clock stops before any printing, so a slow terminal does not add to the check's time.
    // The progress line goes next, as the row may land on the same terminal line.
    check_clock_finished(live.clock);
    clear_progress(live);
    errno = 0;
    print_check_row(live.out, result);
    note_out_error(live);
}

// The battery on an open link, its table on out as it runs and its files written.
static int run_on_link(ReaderLink& link, const CheckCommandLine& line, CheckOutputs& outputs, FILE* out,
                       bool progress) {
    // The link is used but not closed here: it belongs to the caller, which may be the prompt.
    CheckReport report;
    LiveTable live{out, progress, 0, 0, {}};
    const CheckProgress watch{on_started, on_finished, &live};
    // Caught before the journal is replayed, not just before the battery, since both write blocks
    // that a signal must not leave half done.
    stop_signal_catch();
    // Blocks a run cut off left overwritten go back first, while the cards are as they were.
    std::vector<std::string> notes;
    restore_from_journal(link, line.options, notes);
    print_journal_notes(notes);
    errno = 0;
    print_check_head(out);
    note_out_error(live);
    int status = run_module_check(link, line.options, report, &watch);
    stop_signal_release();
    // Removes a progress line left by a check that started but gave no result, so that the summary
    // starts on a clean line.
    clear_progress(live);
    print_check_summary(out, report);
    print_journal_notes(report.journal);
    report_port_failed(report);
    report_not_restored(report, line.options.block);
    // A stopped run's files hold the checks that ran.
    bool files = write_output("--json", outputs.json, check_json(report));
    // write_output stands to the left of && so that it is called even after an earlier file
    // failed; the other way round, one bad file would cost the user the rest.
    files = write_output("--report", outputs.report, check_html(report)) && files;
    files = write_output("--junit", outputs.junit,
                         junit_xml(std::vector<JunitSuite>{check_junit_suite(report, check_rows(line.options), &live.clock)})) &&
            files;
    errno = 0;
    // Catches a failure in the summary, which was printed after the last row was tested.
    note_out_error(live);
    if (live.out_error != 0) {
        fprintf(stderr, "vmr410 check: standard output: %s\n", strerror(live.out_error));
        files = false;
    }
    // A stop outranks a failed output, whose message is already printed: SIGINT (2) gives 130 and
    // SIGTERM (15) gives 143. Without a stop, a failed output replaces whatever status the run
    // returned.
    if (report.stopped_by != 0) {
        report_stop(report, line.options.block);
        return 128 + report.stopped_by;
    }
    if (!files) status = EXIT_CHECK_OUTPUT;
    return status;
}

// The words after "check" read and the outputs open, before anything is sent. true to go
// on; false with the status to end with (--help shown, a bad option or an output that
// cannot be written), nothing left open.
static bool prepare(const std::vector<std::string>& args, const std::string& port, uint32_t baud, int timeout_ms,
                    const std::string& log, CheckCommandLine& line, CheckOutputs& outputs, int* status) {
    bool done = false;
    *status = parse_check_args(args, line, done);
    if (done) return false;
    // Stops at the first output that cannot be opened. Earlier ones may be open by then, hence
    // abandon_outputs for all four.
    if (!open_output("--log", log, outputs.log.file) || !open_output("--json", line.json_path, outputs.json) ||
        !open_output("--report", line.report_path, outputs.report) ||
        !open_output("--junit", line.junit_path, outputs.junit)) {
        abandon_outputs(outputs);
        *status = EXIT_CHECK_USAGE;
        return false;
    }
    // From here on ports has at least one entry, which the callers rely on when they read ports[0]
    // and ports.back().
    if (line.ports.empty()) line.ports.push_back(port);
    line.options.port = line.ports[0];
    line.options.baud = baud;
    line.options.timeout_ms = timeout_ms;
    return true;
}

int run_check_on_link(ReaderLink& link, const std::vector<std::string>& args, const std::string& port,
                      int timeout_ms, bool progress) {
    CheckCommandLine line;
    CheckOutputs outputs;
    int status = 0;
    // No log is passed on, because the caller's link carries its own transcript.
    if (!prepare(args, port, link.baud, timeout_ms, "", line, outputs, &status)) return status;
    // Naming the prompt's own port is accepted: at a prompt on COM3, -p COM3 goes on and -p COM4
    // is refused. The outputs are open by now and have to be abandoned.
    if (line.ports.size() > 1 || line.ports[0] != port) {
        fprintf(stderr, "vmr410 check: -p %s: at the prompt the check runs on the prompt's own port, %s\n",
                shown_text(line.ports.back()).c_str(), shown_text(port).c_str());
        abandon_outputs(outputs);
        return EXIT_CHECK_USAGE;
    }
    return run_on_link(link, line, outputs, stdout, progress);
}

int run_check_command(const std::vector<std::string>& args, const std::string& tool_port, uint32_t baud,
                      int timeout_ms, const std::string& log, bool progress, int columns) {
    CheckCommandLine line;
    CheckOutputs outputs;
    int status = 0;
    if (!prepare(args, tool_port, baud, timeout_ms, log, line, outputs, &status)) return status;
    // Must come before link_open: run_check_modules opens a link for each port itself, the first
    // one included.
    if (line.ports.size() > 1) return run_check_modules(line, outputs, stdout, progress, columns);
    const std::string& port = line.options.port;
    ReaderLink link;
    std::string error;
    const int opened = link_open(link, port.c_str(), baud, error);
    if (opened != 0) {
        fprintf(stderr, "vmr410: %s\n", port_open_message(port, baud, opened, error).c_str());
        abandon_outputs(outputs);
        return EXIT_CHECK_PORT;
    }
    // The link writes through this pointer into outputs.log, so outputs has to outlive the link's
    // use, and the transcript is closed only after link_close.
    if (!log.empty() && transcript_file_begin(outputs.log)) link.transcript = &outputs.log.transcript;
    status = run_on_link(link, line, outputs, stdout, progress);
    link_settle(link);  // what the last command still brings goes to this run's transcript
    link_close(link);
    if (!log.empty() && transcript_file_close(outputs.log) != 0) {
        fprintf(stderr, "vmr410 check: %s\n", output_failure("--log", outputs.log.file).c_str());
        // Only 0 and 1 give way to the output failure. A status of 3, or 130 after a stop, says
        // more and is kept.
        if (status < EXIT_CHECK_USAGE) status = EXIT_CHECK_OUTPUT;
    }
    return status;
}
