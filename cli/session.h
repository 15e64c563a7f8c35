// One run of the tool on one connection: the command lines in order, what their answers
// leave for the next ones, and the exit status they add up to.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "host/files.h"
#include "host/reader_link.h"

enum ExitStatus {
    EXIT_ALL_OK = 0,     // every command answered status 0 (every expectation held)
    EXIT_STATUS = 1,     // a command answered another status (an expectation failed)
    EXIT_USAGE = 2,      // bad command line: nothing was sent
    EXIT_PORT = 3,       // the port could not be opened, or failed during the run
    EXIT_NO_ANSWER = 4,  // an answer did not come in time, or came with a bad checksum
    EXIT_OUTPUT = 5,     // an output (standard output, --log, --junit) failed while written
    EXIT_INTERRUPTED = 130,  // Ctrl-C ended the run: 128 + SIGINT, as shells report it
};

struct Session {
    ReaderLink link;
    int timeout_ms = 500;
    bool json = false;
    bool keep_going = false;
    Carried carried;
    FILE* out = stdout;
    FILE* err = stderr;
    int out_error = 0;  // errno of the first write or flush of out that failed
    bool progress = false;  // standard error is a terminal: long commands show a progress line
};

// A script read and checked in full before anything is sent.
struct Script {
    ScriptOptions options;
    std::vector<CommandLine> lines;  // the command lines only, with their line numbers
    OutputFile junit;                // --junit FILE, open from the load on
};
// The most a script may hold, in bytes.
enum { SCRIPT_FILE_MAX = 16 * 1024 * 1024 };
// Reads a script (FILE, or standard input for "-"), at most SCRIPT_FILE_MAX bytes, checks
// every line and opens its --junit FILE. false with "FILE:LINE: why" or the file's
// trouble in error, nothing open.
bool load_script(const ScriptOptions& options, Script* script, std::string* error);
bool parse_script_text(const std::string& text, const std::string& name, Script* script,
                       std::string* error);

// Whether a command's answer holds its expectation: its own answer, once, with every field
// its command reads, and the bytes the pattern asks for.
bool expectation_held(const Expectation& expect, const LinkAnswer& answer);

// The worse of two outcomes: no answer over a bad status over success.
int worse(int a, int b);
// Whether an output of the run failed: standard output (flushed here) or the transcript.
bool outputs_failed(Session& session);

// Runs one command line: prints its lines, carries its answers, returns its ExitStatus.
// answer, when given, gets a reader command's answer.
int run_line(Session& session, const CommandLine& line, LinkAnswer* answer = nullptr);
// Runs the lines in order; stops at the first failure unless keep_going, and at a port or
// output failure in any case. scripts holds the loaded script of each script line, in order.
int run_lines(Session& session, const std::vector<CommandLine>& lines, std::vector<Script>& scripts);
// Runs the script and writes (and closes) its JUnit file.
int run_script(Session& session, Script& script);

// Ends a run on the line: waits for what the last command may still bring (a late answer
// after a time-out, a second answer), shows it, and returns EXIT_STATUS when an extra
// answer came, else EXIT_ALL_OK.
int settle_run(Session& session);

// The composites.
int run_anticoll(Session& session, const AnticollOptions& options);
int run_dump(Session& session, const DumpOptions& options);
int run_keys(Session& session, const KeysOptions& options);
int run_restore(Session& session, const RestoreOptions& options);

