/*
 * Runs the anti-collision window as a modal dialog driven by its timer. Each tick takes one step
 * of the shared cycle, and carry_out turns the resulting action into a command, a beep or changes
 * to the list. The list is reached through uid_list, which the dialog sets on opening and clears
 * on closing.
 */
#include "ui/anticollision/anticollision.h"

#include "reader/reader_protocol.h"
#include "res/resource_ids.h"
#include "ui/program_state.h"

static const uint8_t EMPTY_DATA[1] = {0};

void run_anticollision_test(HINSTANCE instance, HWND owner) {
    if (link_state.connected != 1) return;
    // The wide form, like the main window, so both dialogs draw alike in every code page.
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ANTICOLLISION), owner, anticollision_window_proc,
                    0);
}

static void carry_out(const AntiCollisionAction& action) {
    if (action.send) send_command(action.command, 0, EMPTY_DATA);
    if (action.beep) MessageBeep(MB_OK);
    // Emptied before adding, so a step that asks for both leaves just the new UID.
    if (action.empty_list) SendMessageA(uid_list, LB_RESETCONTENT, 0, 0);
    if (action.list_uid) {
        SendMessageA(uid_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(action.uid_text.text));
    }
}

INT_PTR CALLBACK anticollision_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        SetTimer(window, TIMER_ANTICOLL, ANTICOLL_STEP_MS, NULL);
        uid_list = GetDlgItem(window, IDC_UID_LIST);
        return TRUE;
    case WM_COMMAND:
        // Esc arrives as IDCANCEL and closes the window too.
        if (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL) return FALSE;
        KillTimer(window, TIMER_ANTICOLL);
        uid_list = NULL;
        EndDialog(window, 0);
        return TRUE;
    case WM_TIMER:
        carry_out(anticollision_step(anticollision_cycle));
        return TRUE;
    default:
        return FALSE;
    }
}
