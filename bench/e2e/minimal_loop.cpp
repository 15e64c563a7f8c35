// vmr410_minimal_loop [--seconds S] [--baud RATE]: the least a connected, idle window
// can cost. The tester's main dialog from the same resources, its modal loop on the main
// thread, COM1 opened as the tester opens it, and a window procedure that does nothing
// but read the port once a 10 ms tick. It says "idle-begin" and "idle-end" around its S
// seconds (after a settling second), as the tester's idle run does, so that scripts/bench
// samples both alike; "figure NAME VALUE UNIT" lines follow.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "res/resource_ids.h"
#include "serial/serial_port.h"

enum { POLL_TIMER = 1, POLL_MS = 10 };

static struct {
    uint32_t baud = 115200;
    DWORD seconds = 30;
    DWORD started = 0;  // GetTickCount at the end of WM_INITDIALOG
    bool begun = false;
    double cpu0 = 0;
    LONGLONG ticks = 0, ticks0 = 0;
    int result = 0;
} run;

static double cpu_seconds() {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return double((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

static void say(const char* line) {
    printf("%s\n", line);
    fflush(stdout);
}

static INT_PTR CALLBACK minimal_proc(HWND window, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        if (open_port(1, run.baud, NOPARITY, 8, ONESTOPBIT) != 0) {
            say("FAIL: cannot open COM1 (is the simulator on it?)");
            run.result = 1;
            EndDialog(window, 1);
            return TRUE;
        }
        SetTimer(window, POLL_TIMER, POLL_MS, NULL);
        run.started = GetTickCount();
        return TRUE;
    case WM_TIMER: {
        ReadChunk chunk;
        read_port(1, chunk);
        ++run.ticks;
        DWORD elapsed = GetTickCount() - run.started;
        if (!run.begun && elapsed >= 1000) {
            run.begun = true;
            run.cpu0 = cpu_seconds();
            run.ticks0 = run.ticks;
            say("idle-begin");
        } else if (run.begun && elapsed >= 1000 + run.seconds * 1000) {
            double cpu = cpu_seconds() - run.cpu0;
            say("idle-end");
            printf("figure minimal_idle_cpu_process_times_percent %.3f %%\n",
                   100 * cpu / run.seconds);
            printf("figure minimal_idle_poll_ticks_per_second %.3f ticks/s\n",
                   double(run.ticks - run.ticks0) / run.seconds);
            KillTimer(window, POLL_TIMER);
            close_port(1);
            EndDialog(window, 0);
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

int main(int argc, char** argv) {
    bool bad = argc % 2 == 0;  // an option without its value
    for (int i = 1; i + 1 < argc && !bad; i += 2) {
        if (strcmp(argv[i], "--seconds") == 0 && atoi(argv[i + 1]) > 0) {
            run.seconds = DWORD(atoi(argv[i + 1]));
        } else if (strcmp(argv[i], "--baud") == 0 && atoi(argv[i + 1]) > 0) {
            run.baud = uint32_t(atoi(argv[i + 1]));
        } else {
            bad = true;
        }
    }
    if (bad) {
        fprintf(stderr, "usage: vmr410_minimal_loop [--seconds S] [--baud RATE]\n"
                        "  e.g. vmr410_minimal_loop --seconds 30 --baud 115200\n");
        return 2;
    }
    DialogBoxParamW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDD_MAIN), NULL, minimal_proc, 0);
    return run.result;
}
