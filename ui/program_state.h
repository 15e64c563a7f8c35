// Every record the program keeps, in one list: the link core's (link_state, frame_parser,
// port_table), the tester's (pending_displays, general_line, anticollision_cycle) and the
// window handles below. One call puts them all back as the program starts.
#pragma once

#include <windows.h>

#include "tester/tester_state.h"

extern HINSTANCE program_instance;  // the dialogs' templates live here
extern HWND main_window;            // set on WM_INITDIALOG; the anti-collision window's owner
extern HWND uid_list;               // the anti-collision window's list while it is open

// Ports closed, every record at its start value, no window; the instance is this
// program's own module.
void reset_program_state();
