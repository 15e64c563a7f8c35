#include "host/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>

// The one flag a signal handler may set; atomic, as the modules checked side by side each
// read it on their own thread (lock-free, so the handler may set it).
static std::atomic<int> asked{0};

extern "C" void interrupt_on_signal(int) {
    const int saved = errno;  // the code the handler interrupted may be about to read it
    asked = 1;
    std::signal(SIGINT, SIG_DFL);  // the second Ctrl-C ends the program
    errno = saved;
}

void interrupt_catch() { std::signal(SIGINT, interrupt_on_signal); }

bool interrupt_asked() { return asked != 0; }

void interrupt_clear() {
    asked = 0;
    interrupt_catch();
}
