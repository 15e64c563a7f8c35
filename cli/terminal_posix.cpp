#include <unistd.h>

#include "cli/terminal.h"

bool stdin_is_terminal() { return isatty(0) == 1; }

// The C library buffers standard output already: by lines on a terminal, else fully.
void buffer_standard_output() {}
