// `vmr410 [-p PORT] [-b RATE] [-t MS] [--log FILE] check [OPTIONS]`: the module check as a
// command of the tool.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/check_outputs.h"

struct CheckCommandLine {
    CheckOptions options;
    std::vector<std::string> ports;  // -p after check: the modules, checked side by side
    std::string json_path, report_path, junit_path;
};

// Parses the words after "check". 0 to go on; otherwise the exit status: 0 when --help
// was shown, 2 for a bad option (message on stderr, nothing sent).
int parse_check_args(const std::vector<std::string>& args, CheckCommandLine& out, bool& done);

// The whole command: parse, open the files and the port, run the battery, print the table
// as it grows, write the files. 0 when nothing failed, 1 when a check failed, 2 for a usage
// error or an output file that cannot be written, 3 when the port cannot be opened, 5 when
// an output failed while written, 128 + the signal when SIGINT or SIGTERM stopped it (after
// the block was put back).
// log is the tool's --log FILE, or "". progress: stderr is a terminal, so the check that
// runs is shown on it while the table grows on stdout. columns: the width standard output
// has for the table of many modules (0: not known). With -p after check the modules are
// those, side by side when more than one (check/check_modules.h), else the tool's port.
int run_check_command(const std::vector<std::string>& args, const std::string& port, uint32_t baud,
                      int timeout_ms, const std::string& log, bool progress = false, int columns = 0);


// The same on a link the caller holds open (the prompt's): its transcript sees the check's
// frames; with --all-rates it is reopened at each rate and left open at its own.
int run_check_on_link(ReaderLink& link, const std::vector<std::string>& args, const std::string& port,
                      int timeout_ms, bool progress = false);
