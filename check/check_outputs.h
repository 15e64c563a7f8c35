// The check's outputs (--log, --json, --report, --junit), open before anything is sent and
// written once the run is over, for one module or many.
#pragma once

#include <string>
#include <vector>

#include "check/check.h"
#include "host/junit.h"
#include "host/transcript.h"

struct CheckOutputs {
    TranscriptFile log;
    OutputFile json, report, junit;
};

// Opens path for option when one is given; false with why on stderr.
bool open_output(const char* option, const std::string& path, OutputFile& file);
void abandon_outputs(CheckOutputs& outputs);
// Closes a file output; false with what and why on stderr when a write, flush or close failed.
bool closed(const char* option, OutputFile& file);
// Writes text and closes; true when nothing was asked for.
bool write_output(const char* option, OutputFile& file, const std::string& text);

// Said on stderr after a stop: what was done about the block. who names the module among
// many ("module 2 (/dev/pts/4): "), "" for one.
void report_stop(const CheckReport& report, int block, const std::string& who = "");
// The port that failed during the run, which stopped there: one line.
void report_port_failed(const CheckReport& report, const std::string& who = "");
// The block left overwritten: its content, so the operator can write it back.
void report_not_restored(const CheckReport& report, int block, const std::string& who = "");

// How long each check of a run took, from its start to its result, told by the run's
// progress (for the JUnit cases' times).
struct CheckClock {
    double started_ms = 0;
    std::vector<double> ms;  // one a result, in the results' order
};
void check_clock_started(CheckClock& clock);
void check_clock_finished(CheckClock& clock);

// What the block journal said; a note's later lines (the command to write a block back) are
// its own lines, indented. A path from the environment is shown, never obeyed as control bytes.
void print_journal_notes(const std::vector<std::string>& notes, const std::string& who = "");

// A module's checks as a JUnit test suite named for its port: each check passed, failed
// with what was seen, or skipped with why, with its time from clock when given; the planned
// rows no check reached skipped as not run; a port that could not be opened one failed case.
JunitSuite check_junit_suite(const CheckReport& report, const std::vector<std::string>& rows,
                             const CheckClock* clock = nullptr);
