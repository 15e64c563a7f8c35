// Whether standard input or standard error is a terminal (the prompt is offered only on one,
// the check's progress line shown only on one). One header; the build picks
// terminal_posix.cpp or terminal_win32.cpp.
#pragma once

bool stdin_is_terminal();
bool stderr_is_terminal();
