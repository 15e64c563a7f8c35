#include <signal.h>

#include "host/stop_signal.h"

static volatile sig_atomic_t requested = 0;
static struct sigaction previous_int, previous_term;

static void note(int signal) { requested = signal == SIGTERM ? STOP_SIGTERM : STOP_SIGINT; }

void stop_signal_catch() {
    requested = 0;
    struct sigaction action = {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait on the line ends early and the caller sees the request sooner.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &previous_int);
    sigaction(SIGTERM, &action, &previous_term);
}

void stop_signal_release() {
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
}

int stop_signal_requested() { return requested; }

const char* stop_signal_name(int signal) { return signal == STOP_SIGTERM ? "SIGTERM" : "SIGINT"; }
