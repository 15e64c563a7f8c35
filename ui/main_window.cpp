// The main window procedure: routes messages to the other parts, fills the window at
// start-up, colours the result fields and closes the port at the end.
#include "ui/main_window.h"

#include "res/resource_ids.h"
#include "ui/command_dispatch.h"
#include "ui/connection.h"
#include "ui/response_display.h"

const FrameHandler response_display = {on_response_frame, on_checksum_error};

void init_main_window(HWND window) {
    show_title(window, "");
    SetTimer(window, TIMER_POLL, POLL_INTERVAL_MS, NULL);
    fill_connection_choices(window);

    SetDlgItemTextA(window, IDC_BLOCK, "00");
    SetDlgItemTextA(window, IDC_KEY, "3C 5A 7E 91 B4 D2");
    SetDlgItemTextA(window, IDC_WRITE_DATA, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // SELECT by name of the payment directory "1PAY.SYS.DDF01".
    SetDlgItemTextA(window, IDC_SEND, "00 A4 04 00 0E 31 50 41 59 2E 53 59 53 2e 44 44 46 30 31");

    RECT outer;
    GetWindowRect(window, &outer);
    int w = outer.right - outer.left;
    int h = outer.bottom - outer.top;
    int left = GetSystemMetrics(SM_CXSCREEN) / 2 - w / 2;
    int top = GetSystemMetrics(SM_CYSCREEN) / 2 - h / 2;
    MoveWindow(window, left, top, w, h, FALSE);
}

INT_PTR CALLBACK main_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        main_window = window;
        init_main_window(window);
        return TRUE;
    case WM_COMMAND:
        on_main_command(window, wParam, lParam);
        return TRUE;
    case WM_TIMER:
        if (wParam == TIMER_POLL) {
            poll_receiver(window, response_display);
            show_general_line(window);
        }
        return TRUE;
    case WM_CTLCOLORSTATIC: {
        // A combo box asks too, once disabled: it keeps the system colours, as the
        // input controls do, since its grey text on black could hardly be read.
        const int control = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        if (control == IDC_PORT || control == IDC_BAUD) return FALSE;
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(255, 255, 0));
        SetBkColor(dc, RGB(0, 0, 0));
        // The brush fills what the text does not cover, so the whole field is black.
        return reinterpret_cast<INT_PTR>(GetStockObject(BLACK_BRUSH));
    }
    case WM_DESTROY:
        KillTimer(window, TIMER_POLL);
        if (link_state.connected == 1) close_port(link_state.active_port);
        return TRUE;
    default:
        return FALSE;
    }
}
