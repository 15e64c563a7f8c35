#include <unistd.h>

#include "cli/terminal.h"

bool stdin_is_terminal() { return isatty(0) == 1; }
bool stderr_is_terminal() { return isatty(2) == 1; }
