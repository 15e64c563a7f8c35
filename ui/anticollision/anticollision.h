// The anti-collision test window: the cycle of tester/anticollision_cycle stepped by the
// window's timer, every UID found listed in a sorted list box.
#pragma once

#include <windows.h>

#include "tester/anticollision_cycle.h"
#include "tester/tester_state.h"  // anticollision_cycle

enum { TIMER_ANTICOLL = 10 };

void run_anticollision_test(HINSTANCE instance, HWND owner);
INT_PTR CALLBACK anticollision_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
