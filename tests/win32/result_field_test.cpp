// A result field set the cheap way must look exactly as SetDlgItemTextA leaves it: the
// same text, the same scroll range and position, and the same pixels once the window has
// painted, the field's frame with its scroll bar included.
#include <string>
#include <vector>

#include "tester_window.h"
#include "ui/result_field.h"

namespace {

struct Shown {
    std::string text;
    int min = 0, max = 0, pos = 0;
    UINT page = 0;
    std::vector<DWORD> pixels;  // the whole field, frame and scroll bar included
};

// What the field's window holds on the screen, read back from its window DC.
std::vector<DWORD> picture_of(HWND field) {
    RECT outer;
    GetWindowRect(field, &outer);
    const int w = outer.right - outer.left, h = outer.bottom - outer.top;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC from = GetWindowDC(field);
    HDC dc = CreateCompatibleDC(from);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    BitBlt(dc, 0, 0, w, h, from, 0, 0, SRCCOPY);
    GdiFlush();
    const DWORD* p = static_cast<const DWORD*>(bits);
    std::vector<DWORD> pixels(p, p + size_t(w) * h);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(field, from);
    return pixels;
}

// Lets every pending paint, the frames' included, happen.
void paint_all(HWND window) {
    RedrawWindow(window, NULL, NULL, RDW_UPDATENOW | RDW_ALLCHILDREN);
    pump_for(30);
}

using Setter = void (*)(HWND, int, const char*);
// The plain set, with the whole field drawn afresh: Wine's own redraw of the bar during
// a plain set can leave a sliver of the old thumb in the field's corner.
void plain_set(HWND window, int control, const char* text) {
    SetDlgItemTextA(window, control, text);
    RedrawWindow(GetDlgItem(window, control), NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
}

std::string bytes_text(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "A5 ";
    return t;
}

struct FieldCase {
    const char* name;
    std::string start;               // set the plain way and painted first
    std::vector<std::string> sets;   // then set one after another, painted once after
};

const FieldCase FIELD_CASES[] = {
    {"BarLooksTheSame", "04 00 ", {"00 00 A8 BB "}},
    {"BarGainsAThumb", "04 00 ", {bytes_text(60)}},
    {"BarLosesItsThumb", bytes_text(60), {"04 00 "}},
    {"ThumbShrinks", bytes_text(30), {bytes_text(90)}},
    {"Emptied", bytes_text(60), {""}},
    {"SameTextAgain", bytes_text(60), {bytes_text(60)}},
    // The bar changes with the first text and looks the same for the second: the change
    // must still reach the screen at the paint after both.
    {"TwoTextsBeforeOnePaint", "04 00 ", {bytes_text(60), bytes_text(60) + "  "}},
    {"BackAndForthBeforeOnePaint", "04 00 ", {bytes_text(60), "05 "}},
};

const int FIELDS[] = {IDC_DATA, IDC_ATS, IDC_RESP, IDC_RESPONSE};

class ResultField : public TesterWindow {
protected:
    Shown shown_after(Setter set, int control, const FieldCase& c) {
        HWND field = GetDlgItem(window, control);
        SetFocus(GetDlgItem(window, IDC_CONNECT));  // no caret in the field
        SetDlgItemTextA(window, control, c.start.c_str());
        paint_all(window);
        for (const std::string& t : c.sets) set(window, control, t.c_str());
        paint_all(window);
        Shown s;
        s.text = text(control);
        SCROLLINFO info = {};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        if (GetScrollInfo(field, SB_HORZ, &info)) {
            s.min = info.nMin;
            s.max = info.nMax;
            s.page = info.nPage;
            s.pos = info.nPos;
        }
        s.pixels = picture_of(field);
        return s;
    }
};

TEST_F(ResultField, LooksAsThePlainSetLeavesIt) {
    for (int control : FIELDS) {
        for (const FieldCase& c : FIELD_CASES) {
            SCOPED_TRACE(std::string(c.name) + " in control " + std::to_string(control));
            const Shown want = shown_after(plain_set, control, c);
            const Shown got = shown_after(set_result_field, control, c);
            EXPECT_EQ(want.text, got.text);
            EXPECT_EQ(c.sets.back(), got.text);
            EXPECT_EQ(want.min, got.min);
            EXPECT_EQ(want.max, got.max);
            EXPECT_EQ(want.page, got.page);
            EXPECT_EQ(want.pos, got.pos);
            ASSERT_EQ(want.pixels.size(), got.pixels.size());
            size_t differ = 0;
            for (size_t i = 0; i < want.pixels.size(); ++i) differ += want.pixels[i] != got.pixels[i];
            EXPECT_EQ(0u, differ) << "pixels differing of " << want.pixels.size();
        }
    }
}

// The cheap set leaves the paint to the window's next paint, as the plain one leaves the
// text's, and the field is then fully drawn, frame and all.
TEST_F(ResultField, IsPaintedByTheNextPaint) {
    HWND field = GetDlgItem(window, IDC_DATA);
    SetDlgItemTextA(window, IDC_DATA, "04 00 ");
    paint_all(window);
    set_result_field(window, IDC_DATA, bytes_text(60).c_str());
    EXPECT_TRUE(GetUpdateRect(field, NULL, FALSE)) << "nothing left to paint";
    paint_all(window);
    EXPECT_FALSE(GetUpdateRect(field, NULL, FALSE)) << "still not painted";
    EXPECT_TRUE(IsWindowVisible(field));
}

}  // namespace
