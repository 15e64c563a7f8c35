// Whether standard input or standard error is a terminal (the prompt is offered only on one,
// the check's progress line shown only on one). One header; the build picks
// terminal_posix.cpp or terminal_win32.cpp.
#pragma once

bool stdin_is_terminal();
// Gives standard output a buffer where the C library leaves it without one, so that a line
// goes out in one write when the tool flushes it (it flushes after every line).
void buffer_standard_output();
bool stderr_is_terminal();
// The width of the terminal standard output is, else $COLUMNS when it is a number, else 0
// (not known).
int stdout_columns();
