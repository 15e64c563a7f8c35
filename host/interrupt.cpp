#include "host/interrupt.h"

#include <csignal>

// The one flag a signal handler may set.
static volatile std::sig_atomic_t asked = 0;

extern "C" void interrupt_on_signal(int) {
    asked = 1;
    std::signal(SIGINT, SIG_DFL);  // the second Ctrl-C ends the program
}

void interrupt_catch() { std::signal(SIGINT, interrupt_on_signal); }

bool interrupt_asked() { return asked != 0; }

void interrupt_clear() {
    asked = 0;
    interrupt_catch();
}
