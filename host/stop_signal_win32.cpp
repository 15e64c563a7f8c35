#include <windows.h>

#include "host/stop_signal.h"

static volatile LONG requested = 0;

static BOOL WINAPI note(DWORD event) {
    InterlockedExchange(&requested, event == CTRL_C_EVENT ? STOP_SIGINT : STOP_SIGTERM);
    // The console closing ends the process as soon as the handler returns: hold it while
    // the program finishes (its exit ends this thread too), within the system's grace time.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(4500);
    return TRUE;  // handled: the program ends by itself once it has finished
}

void stop_signal_catch() {
    InterlockedExchange(&requested, 0);
    SetConsoleCtrlHandler(note, TRUE);
}

void stop_signal_release() { SetConsoleCtrlHandler(note, FALSE); }

int stop_signal_requested() { return (int)InterlockedCompareExchange(&requested, 0, 0); }

const char* stop_signal_name(int signal) { return signal == STOP_SIGTERM ? "SIGTERM" : "SIGINT"; }
