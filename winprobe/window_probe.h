// Reading a live window's controls, and waiting on them from a thread that does not own
// the window: for the Windows tests and the benchmarks that drive the real dialog.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

std::string window_text(HWND window);
std::string field_text_of(HWND window, int control);
// The items of a list box, in list order.
std::vector<std::string> list_box_items(HWND list);

// Waits by sleeping, for threads that do not own the window (whose owner may be inside
// a modal loop); returns done()'s last value.
bool wait_off_window_thread(const std::function<bool()>& done, int timeout_ms);
