#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "cli/terminal.h"

bool stdin_is_terminal() { return _isatty(0) != 0; }

// On a character device (a console, NUL) the Microsoft C library leaves standard output
// unbuffered, and mingw-w64's printf hands it over a character at a time: a WriteFile a
// character, under Wine 2 to 3 ms a line. It has no line buffering, so a full buffer.
void buffer_standard_output() {
    if (_isatty(_fileno(stdout))) setvbuf(stdout, nullptr, _IOFBF, 4096);
}
bool stderr_is_terminal() { return _isatty(2) != 0; }

int stdout_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (_isatty(_fileno(stdout)) && GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    const char* columns = getenv("COLUMNS");
    return columns ? atoi(columns) : 0;
}
