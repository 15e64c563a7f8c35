#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "cli/terminal.h"

bool stdin_is_terminal() { return isatty(0) == 1; }

// The C library buffers standard output already: by lines on a terminal, else fully.
void buffer_standard_output() {}
bool stderr_is_terminal() { return isatty(2) == 1; }

int stdout_columns() {
    struct winsize size = {};
    if (isatty(1) == 1 && ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const char* columns = getenv("COLUMNS");
    return columns ? atoi(columns) : 0;
}
