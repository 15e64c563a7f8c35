// A request to stop from outside: SIGINT, SIGTERM, SIGHUP or SIGQUIT (on Windows every
// console event: Ctrl-C, Ctrl-Break, the console closing, logoff, shutdown). While caught,
// SIGTERM only notes the request, so a program can end what it does with its summary and
// then exit with 128 + the signal; Ctrl-C itself is host/interrupt's, and a Ctrl-C it took
// counts here as SIGINT.
//
// While held (a block of the card overwritten), every stop signal is only noted, a second
// Ctrl-C too, and nothing may cut short what runs: waits that ask stop_requested() go on to
// their end, so the restore is never lost to a signal. On letting go the first signal noted
// takes effect as a stop request.
//
// One header; the build picks stop_signal_posix.cpp or stop_signal_win32.cpp.
#pragma once

enum { STOP_SIGHUP = 1, STOP_SIGINT = 2, STOP_SIGQUIT = 3, STOP_SIGTERM = 15 };

// From now on SIGTERM is only noted (and Ctrl-C asked, host/interrupt).
void stop_signal_catch();
// The signals act as before again.
void stop_signal_release();
// Every stop signal only noted until stop_signal_let_go; each hold is let go once (modules
// checked side by side each hold their own window; the last let-go ends it).
void stop_signal_hold();
void stop_signal_let_go();
// The stop asked for, held or not: 0, or STOP_SIGINT ... once one came.
int stop_signal_noted();
// What a wait asks each slice: 0 while held, else stop_signal_noted().
int stop_signal_requested();
// The same as a yes or no, for the link's wait loops.
inline bool stop_requested() { return stop_signal_requested() != 0; }
// "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT": Windows' console events are named as the signals
// they count as.
inline const char* stop_signal_name(int signal) {
    switch (signal) {
    case STOP_SIGHUP: return "SIGHUP";
    case STOP_SIGQUIT: return "SIGQUIT";
    case STOP_SIGTERM: return "SIGTERM";
    default: return "SIGINT";
    }
}

// A reader of standard output that went away (vmr410 | head -1) makes the next write fail,
// which the program says and ends with its output status, rather than killing it.
void keep_going_on_closed_pipe();
