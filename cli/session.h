// One run of the tool on one connection: the command lines in order, what their answers
// leave for the next ones, and the exit status they add up to.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "host/reader_link.h"

enum ExitStatus {
    EXIT_ALL_OK = 0,     // every command answered status 0 (every expectation held)
    EXIT_STATUS = 1,     // a command answered another status (an expectation failed)
    EXIT_USAGE = 2,      // bad command line: nothing was sent
    EXIT_PORT = 3,       // the port could not be opened
    EXIT_NO_ANSWER = 4,  // an answer did not come in time, or came with a bad checksum
};

struct Session {
    ReaderLink link;
    int timeout_ms = 500;
    bool json = false;
    bool keep_going = false;
    Carried carried;
    FILE* out = stdout;
    FILE* err = stderr;
};

// A script read and checked in full before anything is sent.
struct Script {
    ScriptOptions options;
    std::vector<CommandLine> lines;  // the command lines only, with their line numbers
};
// Reads a script (FILE, or standard input for "-") and checks every line. false with
// "FILE:LINE: why" in error.
bool load_script(const ScriptOptions& options, Script* script, std::string* error);
bool parse_script_text(const std::string& text, const std::string& name, Script* script,
                       std::string* error);

// The worse of two outcomes: no answer over a bad status over success.
int worse(int a, int b);

// Runs one command line: prints its lines, carries its answers, returns its ExitStatus.
// answer, when given, gets a reader command's answer.
int run_line(Session& session, const CommandLine& line, LinkAnswer* answer = nullptr);
// Runs the lines in order; stops at the first failure unless keep_going. scripts holds the
// loaded script of each script line, in order.
int run_lines(Session& session, const std::vector<CommandLine>& lines,
              const std::vector<Script>& scripts);
int run_script(Session& session, const Script& script);

// Ends a run on the line: waits for what the last command may still bring (a late answer
// after a time-out, a second answer), shows it, and returns EXIT_STATUS when an extra
// answer came, else EXIT_ALL_OK.
int settle_run(Session& session);

// The composites.
int run_anticoll(Session& session, const AnticollOptions& options);
int run_dump(Session& session, const DumpOptions& options);

