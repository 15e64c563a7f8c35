#include <io.h>

#include "cli/terminal.h"

bool stdin_is_terminal() { return _isatty(0) != 0; }
