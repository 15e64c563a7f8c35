// Whether standard input is a terminal (the prompt is offered only then). One header; the
// build picks terminal_posix.cpp or terminal_win32.cpp.
#pragma once

bool stdin_is_terminal();
