// The response display: every good answer goes to the general result line, and to
// the fields that the operator's last commands asked for.
#pragma once

#include <windows.h>

#include "reader/reader_protocol.h"

// One-shot and shared: a button raises its flag, the next good frame consumes every
// raised flag, whatever command that frame answers.
struct PendingDisplays {
    int atqa;
    int select;
    int ats;
    int block_read;
    int sel_auth_read;
    int type_b;
    int exchange;
};
extern PendingDisplays pending_displays;

void on_response_frame(HWND window, const ResponseFrame& frame);
void on_checksum_error(HWND window);
// Writes RESPONSE and DATA for the last frame (or checksum error) of the tick that has
// just been polled; nothing when the tick brought none.
void show_general_line(HWND window);
void clear_results(HWND window);
