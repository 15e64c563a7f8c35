// The main window's WM_COMMAND handler: one reader command per button.
#pragma once

#include <windows.h>

void on_main_command(HWND window, WPARAM wParam, LPARAM lParam);
