#include "check/check_command.h"

#include <cerrno>
#include <cstring>

#include <CLI/CLI.hpp>

#include "hextext/hex_text.h"

enum { EXIT_CHECK_FAILED = 1, EXIT_CHECK_USAGE = 2, EXIT_CHECK_PORT = 3 };

static const char EXAMPLES[] =
    "\nExamples:\n"
    "  vmr410 -p /dev/ttyUSB0 -b 115200 check\n"
    "  vmr410 -p COM3 check --key FFFFFFFFFFFF --block 8 --report module.html --json module.json\n"
    "  vmr410 -p /dev/ttyUSB0 check --all-rates --max-latency 20\n"
    "\nExit status: 0 nothing failed; 1 a check failed; 2 bad option, nothing sent; 3 the port\n"
    "cannot be opened. A check that does not find what it needs in the field is SKIP, not FAIL.\n";

// Six bytes of hex, spaces between pairs optional.
static std::string key_error(const std::string& text, uint8_t* key) {
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        if (!isxdigit((unsigned char)c)) return "--key " + text + ": not hex";
        digits += c;
    }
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
    if (block % 4 == 3) return name + ": a sector trailer; the check writes the block, so it must be a data block";
    return "";
}

// Whether FILE can be written, before anything is sent; a file made to find out goes again.
static std::string file_error(const char* option, const std::string& path) {
    if (path.empty()) return "";
    FILE* existing = fopen(path.c_str(), "rb");
    if (existing) fclose(existing);
    FILE* file = fopen(path.c_str(), "ab");
    if (!file) return std::string(option) + " " + path + ": " + strerror(errno);
    fclose(file);
    if (!existing) remove(path.c_str());
    return "";
}

int parse_check_args(const std::vector<std::string>& args, CheckCommandLine& out, bool& done) {
    done = false;
    CLI::App app{"vmr410 check: whether the reader module does what the tester relies on, and how fast.\n"
                 "Runs a battery of checks with the cards that are in the field.",
                 "vmr410 check"};
    std::string key;
    app.add_option("--key", key, "key A of the MIFARE Classic card (default 3C5A7E91B4D2)")->type_name("KEY");
    app.add_option("--block", out.options.block, "a data block the check may write; restored afterwards (default 4)")
        ->type_name("N");
    app.add_option("--json", out.json_path, "write the results, times and answers as JSON")->type_name("FILE");
    app.add_option("--report", out.report_path, "write a report: one HTML page with charts")->type_name("FILE.html");
    app.add_option("--max-latency", out.options.max_latency_ms,
                   "how far a command's median round trip may exceed its line time (default 100)")
        ->check(CLI::Range(0.0, 100000.0))
        ->type_name("MS");
    app.add_option("--runs", out.options.runs, "round trips timed per command (default 20)")
        ->check(CLI::Range(1, 10000))
        ->type_name("N");
    app.add_flag("--all-rates", out.options.all_rates, "the timing at each of the six rates the module answers at");
    app.footer("\nThe checks, in the order they run, and what each needs:\n" + check_list() + EXAMPLES);
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        done = true;
        return app.exit(e) == 0 ? 0 : EXIT_CHECK_USAGE;
    }
    std::string error = key.empty() ? "" : key_error(key, out.options.key);
    if (error.empty()) error = block_error(out.options.block);
    if (error.empty()) error = file_error("--json", out.json_path);
    if (error.empty()) error = file_error("--report", out.report_path);
    if (!error.empty()) {
        fprintf(stderr, "vmr410 check: %s\n", error.c_str());
        done = true;
        return EXIT_CHECK_USAGE;
    }
    return 0;
}

static bool written(const char* option, const std::string& path, int result) {
    if (path.empty() || result == 0) return true;
    fprintf(stderr, "vmr410 check: %s %s: %s\n", option, path.c_str(), strerror(errno));
    return false;
}

// The battery on an open link, its table on out and its files written.
static int run_on_link(ReaderLink& link, const CheckCommandLine& line, FILE* out) {
    CheckReport report;
    int status = run_module_check(link, line.options, report);
    print_check_table(out, report);
    bool files = written("--json", line.json_path, line.json_path.empty() ? 0 : write_check_json(line.json_path.c_str(), report));
    files = written("--report", line.report_path,
                    line.report_path.empty() ? 0 : write_check_html(line.report_path.c_str(), report)) && files;
    if (status == 0 && !files) status = EXIT_CHECK_FAILED;
    return status;
}

int run_check_command(const std::vector<std::string>& args, const std::string& port, uint32_t baud,
                      int timeout_ms, const std::string& log) {
    CheckCommandLine line;
    bool done = false;
    const int parsed = parse_check_args(args, line, done);
    if (done) return parsed;
    Transcript transcript;
    if (!log.empty() && !transcript_open(transcript, log.c_str())) {
        fprintf(stderr, "vmr410: --log %s: cannot write it\n", log.c_str());
        return EXIT_CHECK_USAGE;
    }
    line.options.port = port;
    line.options.baud = baud;
    line.options.timeout_ms = timeout_ms;
    ReaderLink link;
    std::string error;
    // One transcript, one clock, for every opening of the run (--all-rates reopens).
    link.transcript = log.empty() ? nullptr : &transcript;
    if (link_open(link, port.c_str(), baud, error) != 0) {
        fprintf(stderr, "vmr410: cannot open %s: %s\n", port.c_str(), error.c_str());
        transcript_close(transcript);
        return EXIT_CHECK_PORT;
    }
    const int status = run_on_link(link, line, stdout);
    link_settle(link);  // what the last command still brings goes to this run's transcript
    link_close(link);
    transcript_close(transcript);
    return status;
}
