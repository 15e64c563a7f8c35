// The main window: its procedure and its start-up.
#pragma once

#include <windows.h>

#include "reader/reader_protocol.h"
#include "ui/program_state.h"

enum { TIMER_POLL = 1, POLL_INTERVAL_MS = 10 };

extern const FrameHandler response_display;  // what every receive tick hands its frames to

INT_PTR CALLBACK main_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void init_main_window(HWND window);
