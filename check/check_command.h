// `vmr410 [-p PORT] [-b RATE] [-t MS] [--log FILE] check [OPTIONS]`: the module check as a
// command of the tool.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "check/check.h"

struct CheckCommandLine {
    CheckOptions options;
    std::string json_path, report_path;
};

// Parses the words after "check". 0 to go on; otherwise the exit status: 0 when --help
// was shown, 2 for a bad option (message on stderr, nothing sent).
int parse_check_args(const std::vector<std::string>& args, CheckCommandLine& out, bool& done);

// The whole command: parse, open the files and the port, run the battery, print the table,
// write the files. 0 when nothing failed, 1 when a check failed, 2 for a usage error or an
// output file that cannot be written, 3 when the port cannot be opened, 5 when an output
// failed while written, 128 + the signal when SIGINT or SIGTERM stopped it (after the block
// was put back).
// log is the tool's --log FILE, or "".
int run_check_command(const std::vector<std::string>& args, const std::string& port, uint32_t baud,
                      int timeout_ms, const std::string& log);

