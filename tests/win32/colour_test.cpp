// The colours the controls really paint with: each control draws itself into a
// memory bitmap (WM_PRINTCLIENT), asking its dialog for its colours on the way.
#include <cstdlib>

#include "tester_window.h"
#include "ui/anticollision/anticollision.h"

namespace {

const COLORREF MARKER = RGB(255, 0, 255);  // what the bitmap holds before the control paints

struct Painted {
    int pixels = 0, marker = 0, black = 0, yellow = 0, light = 0, face = 0;
};

bool close_to(COLORREF c, int r, int g, int b) {
    return abs(GetRValue(c) - r) < 48 && abs(GetGValue(c) - g) < 48 && abs(GetBValue(c) - b) < 48;
}

// Lets the control paint its client area and counts the kinds of pixel it left.
Painted paint_of(HWND control) {
    RECT client;
    GetClientRect(control, &client);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = client.right;
    info.bmiHeader.biHeight = -client.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HBRUSH marker = CreateSolidBrush(MARKER);
    FillRect(dc, &client, marker);
    DeleteObject(marker);
    SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc),
                 PRF_CLIENT | PRF_ERASEBKGND);
    GdiFlush();

    Painted p;
    const COLORREF face = GetSysColor(COLOR_3DFACE);
    for (int y = 0; y < client.bottom; ++y) {
        for (int x = 0; x < client.right; ++x) {
            COLORREF c = GetPixel(dc, x, y);
            ++p.pixels;
            if (c == MARKER) ++p.marker;
            else if (close_to(c, 0, 0, 0)) ++p.black;
            else if (close_to(c, 255, 255, 0)) ++p.yellow;
            else if (close_to(c, 255, 255, 255)) ++p.light;
            if (c == face) ++p.face;
        }
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return p;
}

HWND static_with_text(HWND dialog, const char* caption) {
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char cls[16] = "";
        GetClassNameA(child, cls, sizeof cls);
        if (lstrcmpiA(cls, "Static") == 0 && window_text(child) == caption) return child;
    }
    return NULL;
}

using MainWindowColours = TesterWindow;

// Result fields and labels: yellow text on a background that is black all over.
TEST_F(MainWindowColours, ResultFieldsAndLabelsAreYellowOnBlack) {
    set_text(IDC_RESPONSE, "88");
    set_text(IDC_DATA, "88 88 88 88 ");
    struct {
        const char* name;
        HWND control;
    } cases[] = {{"RESPONSE field", GetDlgItem(window, IDC_RESPONSE)},
                 {"DATA field", GetDlgItem(window, IDC_DATA)},
                 {"RESPONSE label", static_with_text(window, "RESPONSE :")},
                 {"READY box", GetDlgItem(window, IDC_READY_A)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(nullptr, c.control);
        Painted p = paint_of(c.control);
        EXPECT_EQ(0, p.marker);  // the whole client area is painted, none left as it was
        EXPECT_EQ(0, p.light);
        EXPECT_GT(p.yellow, 0);
        EXPECT_GT(p.black, p.pixels / 2);
    }
}

// The fields the operator types into keep the system's own colours.
TEST_F(MainWindowColours, InputFieldsKeepTheSystemColours) {
    for (int control : INPUT_FIELDS) {
        SCOPED_TRACE(control);
        set_text(control, "88");
        Painted p = paint_of(GetDlgItem(window, control));
        EXPECT_EQ(0, p.yellow);
        EXPECT_GT(p.light, p.pixels / 2);
    }
}

// Disabled while connected, a combo box asks for static colours; it keeps the system's
// own, since grey text on the result fields' black could hardly be read.
TEST_F(MainWindowColours, DisabledPortAndRateChoicesKeepTheSystemColours) {
    connect();
    for (int control : {IDC_PORT, IDC_BAUD}) {
        SCOPED_TRACE(control);
        HWND box = GetDlgItem(window, control);
        ASSERT_FALSE(IsWindowEnabled(box));
        Painted p = paint_of(box);
        EXPECT_EQ(0, p.yellow);
        EXPECT_LT(p.black, p.pixels / 4) << "painted black";
        EXPECT_GT(p.face, p.pixels / 2);
    }
}

TEST_F(MainWindowColours, AntiCollisionWindowKeepsTheSystemColours) {
    HWND dialog = CreateDialogParamW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDD_ANTICOLLISION),
                                     window, anticollision_window_proc, 0);
    ASSERT_NE(nullptr, dialog);
    KillTimer(dialog, TIMER_ANTICOLL);
    HWND title = static_with_text(dialog, "SELECTED CARDS(UID)");
    ASSERT_NE(nullptr, title);
    Painted p = paint_of(title);
    DestroyWindow(dialog);
    EXPECT_EQ(0, p.yellow);
    EXPECT_GT(p.face, p.pixels / 2);
}

}  // namespace
