#include <signal.h>

#include <atomic>

#include "host/interrupt.h"
#include "host/stop_signal.h"

// Atomic: read by every module checked side by side, each on its thread (lock-free, so the
// handler may set it).
static std::atomic<int> requested{0};
static struct sigaction previous_term;

static void note(int) { requested = STOP_SIGTERM; }

// Ctrl-C belongs to host/interrupt (the prompt and every command take it from there);
// SIGTERM is noted here.
void stop_signal_catch() {
    requested = 0;
    interrupt_clear();
    struct sigaction action = {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait on the line ends early and the caller sees the request sooner.
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, &previous_term);
}

void stop_signal_release() { sigaction(SIGTERM, &previous_term, nullptr); }

int stop_signal_requested() {
    if (requested != 0) return requested;
    return interrupt_asked() ? STOP_SIGINT : 0;
}

const char* stop_signal_name(int signal) { return signal == STOP_SIGTERM ? "SIGTERM" : "SIGINT"; }
