#include <signal.h>

#include <atomic>
#include <mutex>

#include "host/interrupt.h"
#include "host/stop_signal.h"

// The first stop noted; a later one changes nothing (the run ends with the first). Atomic:
// every module checked side by side reads it on its own thread (lock-free, so the handler
// may set it).
static std::atomic<int> requested{0};
// Holds in force: modules checked side by side may each hold their own window.
static std::atomic<int> held{0};
static std::mutex holding;
static struct sigaction previous_term;

static const int HELD_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
enum { HELD_COUNT = sizeof HELD_SIGNALS / sizeof HELD_SIGNALS[0] };
static struct sigaction previous_held[HELD_COUNT];

static int stop_of(int signal_number) {
    switch (signal_number) {
    case SIGINT: return STOP_SIGINT;
    case SIGHUP: return STOP_SIGHUP;
    case SIGQUIT: return STOP_SIGQUIT;
    default: return STOP_SIGTERM;
    }
}

static void note(int signal_number) {
    if (requested == 0) requested = stop_of(signal_number);
}

static struct sigaction noting(int flags) {
    struct sigaction action = {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    for (int s : HELD_SIGNALS) sigaddset(&action.sa_mask, s);
    action.sa_flags = flags;
    return action;
}

// Ctrl-C belongs to host/interrupt (the prompt and every command take it from there);
// SIGTERM is noted here.
void stop_signal_catch() {
    requested = 0;
    interrupt_clear();
    // No SA_RESTART: a wait on the line ends early and the caller sees the request sooner.
    struct sigaction action = noting(0);
    sigaction(SIGTERM, &action, &previous_term);
}

void stop_signal_release() { sigaction(SIGTERM, &previous_term, nullptr); }

void stop_signal_hold() {
    std::lock_guard<std::mutex> lock(holding);
    if (held++ > 0) return;
    // SA_RESTART: nothing in the window (the journal's writes, the line) is to see EINTR.
    struct sigaction action = noting(SA_RESTART);
    for (int i = 0; i < HELD_COUNT; ++i) sigaction(HELD_SIGNALS[i], &action, &previous_held[i]);
}

void stop_signal_let_go() {
    std::lock_guard<std::mutex> lock(holding);
    if (held == 0 || --held > 0) return;
    for (int i = 0; i < HELD_COUNT; ++i) sigaction(HELD_SIGNALS[i], &previous_held[i], nullptr);
}

int stop_signal_noted() {
    if (requested != 0) return requested;
    return interrupt_asked() ? STOP_SIGINT : 0;
}

int stop_signal_requested() { return held > 0 ? 0 : stop_signal_noted(); }

void keep_going_on_closed_pipe() { signal(SIGPIPE, SIG_IGN); }
