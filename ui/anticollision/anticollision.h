// The anti-collision test: REQA, SELECT, HLTA over and over, one card halted per pass,
// every UID found listed in a sorted list box.
#pragma once

#include <windows.h>

#include <cstdint>

#include "reader/reader_protocol.h"

enum {
    TIMER_ANTICOLL = 10,
    ANTICOLL_STEP_MS = 50,
    ANTICOLL_STALL_STEPS = 20,  // steps waiting for an answer before the pass starts again
};

enum {
    CYCLE_SEND_REQA = 0,
    CYCLE_WAIT_REQA = 1,
    CYCLE_SEND_SELECT = 2,
    CYCLE_WAIT_SELECT = 3,
    CYCLE_SEND_HLTA = 4,  // a card is selected; halt it and list it
};

// Outlives the window: a reopened window continues where the cycle stood.
struct AntiCollisionCycle {
    int state;
    uint8_t uid[4];          // of the last card selected
    int refresh_countdown;   // 0: the next find starts a new list
    int waiting_steps;       // timer steps spent in a waiting state
};
extern AntiCollisionCycle anticollision_cycle;

void run_anticollision_test(HINSTANCE instance, HWND owner);
INT_PTR CALLBACK anticollision_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Every good frame, whether or not the window is open.
void anticollision_on_frame(const ResponseFrame& frame);
