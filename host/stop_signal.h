// A request to stop from outside: SIGINT or SIGTERM (on Windows Ctrl-C, Ctrl-Break or the
// console closing). While caught, the signal only notes the request, so a program can
// finish what must not be left half done (a block it overwrote) and then exit with
// 128 + the signal. One header; the build picks stop_signal_posix.cpp or
// stop_signal_win32.cpp.
#pragma once

enum { STOP_SIGINT = 2, STOP_SIGTERM = 15 };

// From now on the signals are only noted.
void stop_signal_catch();
// The signals act as before again.
void stop_signal_release();
// 0, or STOP_SIGINT / STOP_SIGTERM once one came.
int stop_signal_requested();
// "SIGINT", "SIGTERM".
const char* stop_signal_name(int signal);
