#include <windows.h>

#include "host/interrupt.h"
#include "host/stop_signal.h"

static volatile LONG requested = 0;

static BOOL WINAPI note(DWORD event) {
    // Ctrl-C goes on to the C library's SIGINT handler, host/interrupt's.
    if (event == CTRL_C_EVENT) return FALSE;
    InterlockedExchange(&requested, STOP_SIGTERM);
    // The console closing ends the process as soon as the handler returns: hold it while
    // the program finishes (its exit ends this thread too), within the system's grace time.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(4500);
    return TRUE;  // handled: the program ends by itself once it has finished
}

void stop_signal_catch() {
    InterlockedExchange(&requested, 0);
    interrupt_clear();
    SetConsoleCtrlHandler(note, TRUE);
}

void stop_signal_release() { SetConsoleCtrlHandler(note, FALSE); }

int stop_signal_requested() {
    const int noted = (int)InterlockedCompareExchange(&requested, 0, 0);
    if (noted != 0) return noted;
    return interrupt_asked() ? STOP_SIGINT : 0;
}

const char* stop_signal_name(int signal) { return signal == STOP_SIGTERM ? "SIGTERM" : "SIGINT"; }
