#include <windows.h>

#include "host/interrupt.h"
#include "host/stop_signal.h"

// The first stop noted; a later one changes nothing (the run ends with the first).
static volatile LONG requested = 0;
// Holds in force: modules checked side by side may each hold their own window.
static volatile LONG held = 0;

static BOOL WINAPI note(DWORD event) {
    const bool holding = InterlockedCompareExchange(&held, 0, 0) != 0;
    // Outside a hold Ctrl-C goes on to the C library's SIGINT handler, host/interrupt's.
    if (event == CTRL_C_EVENT && !holding) return FALSE;
    InterlockedCompareExchange(&requested, event == CTRL_C_EVENT ? STOP_SIGINT : STOP_SIGTERM, 0);
    // The console closing, a logoff or a shutdown end the process as soon as the handler
    // returns: hold it while the program finishes (its exit ends this thread too), within
    // the system's grace time of about five seconds.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(4500);
    return TRUE;  // handled: the program ends by itself once it has finished
}

void stop_signal_catch() {
    InterlockedExchange(&requested, 0);
    interrupt_clear();
    SetConsoleCtrlHandler(note, TRUE);
}

void stop_signal_release() { SetConsoleCtrlHandler(note, FALSE); }

// Registered once more: the handler registered last is asked first, before the C library's
// own, so a Ctrl-C in the window never reaches host/interrupt's handler.
void stop_signal_hold() {
    if (InterlockedIncrement(&held) == 1) SetConsoleCtrlHandler(note, TRUE);
}

void stop_signal_let_go() {
    if (InterlockedCompareExchange(&held, 0, 0) <= 0) return;
    if (InterlockedDecrement(&held) == 0) SetConsoleCtrlHandler(note, FALSE);
}

int stop_signal_noted() {
    const int noted = (int)InterlockedCompareExchange(&requested, 0, 0);
    if (noted != 0) return noted;
    return interrupt_asked() ? STOP_SIGINT : 0;
}

int stop_signal_requested() { return InterlockedCompareExchange(&held, 0, 0) != 0 ? 0 : stop_signal_noted(); }

// A write to a pipe nobody reads fails there (no signal): the program says it.
void keep_going_on_closed_pipe() {}
