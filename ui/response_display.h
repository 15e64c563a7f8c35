// The response display: every good answer goes to the general result line, and to the
// fields that the operator's last commands asked for. What goes where is decided in
// tester/display_rules; this sets the texts into the controls.
#pragma once

#include <windows.h>

#include "reader/reader_protocol.h"
#include "tester/display_rules.h"
#include "ui/program_state.h"

// The frame handler's two halves; context is the main window.
void on_response_frame(void* context, const ResponseFrame& frame);
void on_checksum_error(void* context);
// Writes RESPONSE and DATA for the last frame (or checksum error) of the tick that has
// just been polled; nothing when the tick brought none.
void show_general_line(HWND window);
void clear_results(HWND window);
// Sets each text into its control, in order. Every result field is written here.
void show_fields(HWND window, const FieldAssignments& fields);
