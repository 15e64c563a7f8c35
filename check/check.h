// The module check: a battery of checks run against the reader module on an open link,
// each one PASS, FAIL or SKIP with what was seen, and the round-trip times behind them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "host/reader_link.h"

enum CheckVerdict { CHECK_PASS = 0, CHECK_FAIL = 1, CHECK_SKIP = 2 };

struct CheckOptions {
    std::string port;        // reopened at each rate for the timing with all_rates
    uint32_t baud = 115200;
    int timeout_ms = 500;
    uint8_t key[6] = {0x3C, 0x5A, 0x7E, 0x91, 0xB4, 0xD2};  // the window's start key
    int block = 4;           // a data block the check may write; restored afterwards
    double max_latency_ms = 100;  // how far a p50 round trip may exceed the line time
    int runs = 20;           // round trips timed per command
    bool all_rates = false;  // the timing at each of the six rates the module answers at
    bool strict = false;     // a check that skips fails the run: the field must hold every card
};

struct CheckResult {
    std::string name;
    int verdict;       // CheckVerdict
    std::string seen;  // what was seen: why it failed or was skipped, or a short summary
};

// One command's round-trip times at one rate.
struct TimingSeries {
    std::string command;
    std::string answer;  // which answer was timed: "ATQA of an IDLE card", or "status NN: no
                         // card answered" with the value the module gave
    uint32_t baud;
    double line_ms;  // the bytes of the command and its answer on the line
    double limit_ms; // line_ms plus the allowed latency
    std::vector<double> samples;  // fewer than asked when most runs were over the limit
    double p50, p99;
    int asked = 0;  // the round trips --runs asked for
};

// One exchange with the module, for the report.
struct CheckExchange {
    std::string check;
    std::string command;  // the command's name, or what the broken frame is
    std::vector<uint8_t> sent;
    std::vector<uint8_t> received;
    int result;           // LinkResult
    uint8_t status;
    double ms;
};

struct CheckReport {
    std::string port;
    uint32_t baud = 0;
    std::string started;   // when the run began, ISO 8601 UTC, "2026-12-24T10:31:16+00:00"
    std::string settings;  // what the operator chose: block, key, runs, margin
    std::vector<CheckResult> results;
    std::vector<TimingSeries> timing;
    std::vector<CheckExchange> exchanges;
    double seconds = 0;  // the whole run
    double line_ms_total = 0;  // what the bytes of every command sent and its answer take on the line
    bool strict = false;       // --strict: the skipped checks failed
    bool no_card = false;      // every check that needs a card skipped: the run fails
    int stopped_by = 0;  // the signal that stopped the run (STOP_SIGINT, STOP_SIGTERM), or 0
    std::vector<uint8_t> not_restored;  // what the block held, when the run could not put it back
    std::vector<std::string> journal;   // what the block journal said: entries put back, kept, unread
    int planned = 0;           // the checks the run was to take
    std::string port_error;    // with many modules: why this one's port could not be opened
                               // (no check ran), "" when it was
    std::string port_failed;   // why the port failed during the run, which ended there; "" if not
};

// Told as the run goes, so the table can grow while it runs: each check as it starts (its
// place from 1 of the planned) and each result as it is in.
struct CheckProgress {
    void (*started)(void* context, int place, int planned, const std::string& name);
    void (*finished)(void* context, const CheckResult& result);
    void* context;
};

// The checks, one "  name: what it needs" line each, for --help.
std::string check_list();
// The rows a run with these options plans, in their order (the --all-rates rows after timing).
std::vector<std::string> check_rows(const CheckOptions& options);
// The longest name a row of the table can have.
size_t check_name_width();

// Runs the battery on an open link (the link is reopened at other rates with all_rates and
// left open at its own). 0 when nothing failed, else 1: also when every check that needs a
// card skipped (no card in the field), and with strict when any skipped; CHECK_PORT_FAILED
// when a write or read on the port failed, which ends the run (report.port_failed). A stop asked for by
// a signal (host/stop_signal.h) ends the run after the block is restored (report.stopped_by).
enum { CHECK_PORT_FAILED = 3 };  // run_module_check's status once the port failed
int run_module_check(ReaderLink& link, const CheckOptions& options, CheckReport& report,
                     const CheckProgress* progress = nullptr);

int count_verdict(const CheckReport& report, int verdict);
const char* verdict_name(int verdict);
// A round-trip time as the table and the report give it: "4.25 ms", "120 ms".
std::string ms_text(double ms);
// The round trips a series took: "20 round trips", or "3 of 5 round trips" when it stopped
// early.
std::string round_trips_text(const TimingSeries& series);
// A time as ISO 8601 in UTC with its offset: "2026-12-24T10:31:16+00:00". Safe to call from
// the threads of modules checked side by side.
std::string iso8601_utc(time_t when);

// The whole table at once: the head, a line per check, the summary.
void print_check_table(FILE* out, const CheckReport& report);
// The same table a line at a time, as the checks finish: the head, each row, the summary.
// The name column is as wide as the longest check name, known before the run.
void print_check_head(FILE* out);
void print_check_row(FILE* out, const CheckResult& result);
void print_check_summary(FILE* out, const CheckReport& report);
// 0, or -1 when the file cannot be written (errno says why).
int write_check_json(const char* path, const CheckReport& report);
int write_check_html(const char* path, const CheckReport& report);
std::string check_json(const CheckReport& report);
std::string check_html(const CheckReport& report);
// Many modules checked side by side: {"modules": [...]}, an object as check_json's for each;
// one page with a section per module.
std::string check_modules_json(const std::vector<CheckReport>& reports);
std::string check_modules_html(const std::vector<CheckReport>& reports);
