/*
 * Reads texts and list items from a live window, and polls a condition until it holds or time runs
 * out.
 */
#include "winprobe/window_probe.h"

std::string window_text(HWND window) {
    char text[1000] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string field_text_of(HWND window, int control) {
    char text[1000] = "";
    GetDlgItemTextA(window, control, text, sizeof text);
    return text;
}

std::vector<std::string> list_box_items(HWND list) {
    std::vector<std::string> items;
    LRESULT n = SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        // LB_GETTEXT takes no buffer size, so the length is checked first; an item of 64
        // characters or more becomes an empty string and keeps its place.
        char item[64] = "";
        if (SendMessageA(list, LB_GETTEXTLEN, i, 0) < LRESULT(sizeof item))
            SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item));
        items.push_back(item);
    }
    return items;
}

bool wait_off_window_thread(const std::function<bool()>& done, int timeout_ms) {
    DWORD start = GetTickCount();
    while (!done()) {
        // The unsigned difference stays right when the tick count wraps to 0.
        if (GetTickCount() - start >= DWORD(timeout_ms)) return done();
        Sleep(10);
    }
    return true;
}
