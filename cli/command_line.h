// Command lines: the words of the program's own command line split into commands, and the
// lines of a script or of the prompt with their expectations after "=>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command_table.h"

// "00 04 00", "00 * * * * * 00", "00 ...": the status, then the data bytes; -1 is any byte.
struct Expectation {
    bool present = false;
    std::vector<int> bytes;
    bool any_rest = false;  // ended in "..."
    std::string text;       // as written
};

struct CommandLine {
    const CliCommand* command = nullptr;  // null: an empty or comment line
    std::vector<std::string> args;
    Expectation expect;
    int line = 0;      // in its script, from 1
    std::string text;  // the line as written, for PASS and FAIL
};

// "reqa select auth 4 read 4": each word naming a command starts the next one.
bool split_commands(const std::vector<std::string>& words, std::vector<CommandLine>* out,
                    std::string* error);

// One line of a script or the prompt: blank-separated words (double quotes keep blanks
// inside one), '#' to the end of the line a comment, "=> ..." the expectation.
bool parse_command_text(const std::string& text, int line, CommandLine* out, std::string* error);

bool parse_expectation(const std::string& text, Expectation* out, std::string* error);
bool expectation_matches(const Expectation& expect, uint8_t status,
                         const std::vector<uint8_t>& data);
