// Many modules checked side by side (`vmr410 check -p A -p B ...`): a thread and a
// connection each, with its own link, run and report, so that one module's port, pace or
// failure never holds up another's; the table grows under one lock as their results come.
#pragma once

#include <cstdio>

#include "check/check_command.h"
#include "check/check_outputs.h"

// The battery on every port of line.ports at once, the table on out (columns as wide as
// columns allow), the progress line on stderr when progress; the outputs written once every
// module has ended. The exit status is the worst of the modules' (see worst_module_status),
// 5 when an output failed while written, or 128 + the signal after a stop, every module
// having put its block back first.
int run_check_modules(const CheckCommandLine& line, CheckOutputs& outputs, FILE* out, bool progress, int columns);
