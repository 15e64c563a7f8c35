/*
 * Holds the window handles and resets them along with the tester's state.
 */
#include "ui/program_state.h"

HINSTANCE program_instance;
HWND main_window;
HWND uid_list;

void reset_program_state() {
    reset_tester_state();
    program_instance = GetModuleHandleW(NULL);
    main_window = NULL;
    uid_list = NULL;
}
