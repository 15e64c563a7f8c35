/*
 * Carries answers into the window's controls: the tester's rules fill a FieldAssignments, and
 * show_fields writes its items out. The frame callbacks share general_line with show_general_line,
 * which turns it into texts.
 */
#include "ui/response_display.h"

void show_fields(HWND window, const FieldAssignments& fields) {
    for (int i = 0; i < fields.count; ++i) {
        SetDlgItemTextA(window, fields.items[i].field, fields.items[i].text.text);
    }
}

void show_general_line(HWND window) {
    FieldAssignments fields;
    general_line_fields(general_line, fields);
    show_fields(window, fields);
}

void on_response_frame(void* context, const ResponseFrame& frame) {
    FieldAssignments fields;
    display_answer(pending_displays, general_line, frame, fields);
    show_fields(static_cast<HWND>(context), fields);
    anticollision_on_frame(anticollision_cycle, frame);
}

// Writes no control itself: the error stays in general_line until show_general_line runs.
void on_checksum_error(void*) { display_checksum_error(general_line); }

void clear_results(HWND window) {
    FieldAssignments fields;
    clear_result_fields(fields);
    show_fields(window, fields);
}
