#include <io.h>

#include "cli/terminal.h"

bool stdin_is_terminal() { return _isatty(0) != 0; }
bool stderr_is_terminal() { return _isatty(2) != 0; }
