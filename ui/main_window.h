// The main window: its procedure, its start-up, and the program-wide window records.
#pragma once

#include <windows.h>

#include "reader/reader_protocol.h"

enum { TIMER_POLL = 1, POLL_INTERVAL_MS = 10 };

extern HINSTANCE program_instance;  // set by WinMain; the dialogs' templates live here
extern HWND main_window;            // set on WM_INITDIALOG; the anti-collision window's owner
extern const FrameHandler response_display;  // what every receive tick hands its frames to

INT_PTR CALLBACK main_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void init_main_window(HWND window);
