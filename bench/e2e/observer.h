// Watches the real windows from inside their own thread: a hook subclasses both dialogs
// as they start, and the subclasses time what the window does (commands written, ticks,
// fields set and painted, anti-collision steps and finds) without changing any of it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

int64_t now_us();  // QueryPerformanceCounter, in microseconds

struct Find {
    int64_t at_us;
    std::string uid;  // as listed: "A4 3B 1C 72 "
};

// Everything below is written on the window thread and read by the driver under the lock.
struct Observations {
    CRITICAL_SECTION lock;

    HWND main = NULL;
    HWND anticoll = NULL;
    HWND uid_list = NULL;

    // REQA: when the press was handled (the command written), the ATQA field set, painted.
    int64_t reqa_handled_us = 0;
    int64_t atqa_set_us = 0;
    int64_t atqa_painted_us = 0;
    std::string atqa_text;
    int64_t reqa_handled_tick = 0;   // ticks counted when the press was handled
    int64_t atqa_set_tick = 0;       // ... when the field was set (inside that tick)
    int64_t atqa_tick_start_us = 0;  // start of the tick that set it
    HANDLE atqa_shown = NULL;  // auto-reset event, set at the paint after a non-empty text

    // Answers shown in DATA, and the time their text took to set.
    int64_t data_sets = 0;
    int64_t data_set_us = 0;
    int64_t response_set_us = 0;  // the same for RESPONSE, a one-line field
    // The general line as a whole: from RESPONSE's set to the end of the tick, DATA's
    // set included however the window sets it (what it does around WM_SETTEXT too).
    int64_t response_set_start_us = 0;
    int64_t general_lines = 0;
    int64_t general_line_us = 0;
    int64_t last_general_line_us = 0;
    // DATA's frame (its scroll bar) painted: how often, and the time it took.
    int64_t data_frame_paints = 0;
    int64_t data_frame_paint_us = 0;

    // Receive ticks.
    int64_t ticks = 0;
    int64_t tick_busy_us = 0;  // time spent inside the tick handler
    int64_t tick_start_us = 0; // of the tick running now

    // Anti-collision steps: every send, the longest gap between two, the recoveries.
    int64_t steps = 0;
    int64_t sends = 0;
    int64_t last_send_us = 0;
    int64_t longest_send_gap_us = 0;
    int64_t recoveries = 0;      // waits given up after the stall limit
    int64_t list_resets = 0;
    int64_t last_reset_us = 0;
    std::vector<Find> finds;
};
extern Observations observed;

// On the window thread, before its dialog starts.
void start_observing();
// From any thread, before the window thread starts its next dialog.
void watch_next_dialog();

// The finds since the last call (taken away, so that a long run holds none of them).
std::vector<Find> take_finds();
