#include "ui/result_field.h"

// An edit field with a horizontal scroll bar redraws the bar at once, more than once, on
// every text change; under Wine each redraw costs milliseconds, more than all the rest of
// the tick. With the field's WS_VISIBLE bit cleared around the change the field draws
// nothing, while its text and the bar's range change all the same; the field is then
// invalidated, with its frame (where the bar lives) only if the bar now looks different.

static bool same_look(const SCROLLBARINFO& a, const SCROLLBARINFO& b) {
    if (!EqualRect(&a.rcScrollBar, &b.rcScrollBar) || a.dxyLineButton != b.dxyLineButton ||
        a.xyThumbTop != b.xyThumbTop || a.xyThumbBottom != b.xyThumbBottom)
        return false;
    for (int i = 0; i <= CCHILDREN_SCROLLBAR; ++i)
        if (a.rgstate[i] != b.rgstate[i]) return false;
    return true;
}

void set_result_field(HWND window, int control, const char* text) {
    HWND field = GetDlgItem(window, control);
    LONG style = GetWindowLongA(field, GWL_STYLE);
    SCROLLBARINFO before = {};
    before.cbSize = sizeof before;
    if ((style & (WS_HSCROLL | WS_VISIBLE)) != (WS_HSCROLL | WS_VISIBLE) ||
        !GetScrollBarInfo(field, OBJID_HSCROLL, &before)) {
        SetDlgItemTextA(window, control, text);
        return;
    }
    // A paint still owed (an earlier change in this tick) may include the frame's.
    const BOOL paint_owed = GetUpdateRect(field, NULL, FALSE);
    SetWindowLongA(field, GWL_STYLE, style & ~WS_VISIBLE);
    SetWindowTextA(field, text);
    SetWindowLongA(field, GWL_STYLE, style);

    SCROLLBARINFO after = {};
    after.cbSize = sizeof after;
    if (!GetScrollBarInfo(field, OBJID_HSCROLL, &after) || !same_look(before, after)) {
        RedrawWindow(field, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
        return;
    }
    // Wine owes a shown-again window a frame paint; with the bar as it was, that paint
    // would only redraw the bar at the same cost, so it is dropped.
    if (!paint_owed) RedrawWindow(field, NULL, NULL, RDW_VALIDATE | RDW_NOFRAME);
    InvalidateRect(field, NULL, TRUE);
}
