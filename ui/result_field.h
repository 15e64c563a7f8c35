// The read-only fields the answers are shown in.
#pragma once

#include <windows.h>

// Sets a result field's text as SetDlgItemTextA does: the same text, scroll bar and
// paint. A field with a horizontal scroll bar redraws that bar only when the new text
// changes it, and then with the field's next paint rather than at once.
void set_result_field(HWND window, int control, const char* text);
