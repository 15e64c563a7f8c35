#include "ui/anticollision/anticollision.h"

#include "hextext/hex_text.h"
#include "reader/command_set.h"
#include "res/resource_ids.h"

AntiCollisionCycle anticollision_cycle;

static HWND uid_list;
static const uint8_t EMPTY_DATA[1] = {0};

enum { SELECT_UID_FIRST = 1, SELECT_UID_END = 5 };  // UID in data bytes 1 to 4

void run_anticollision_test(HINSTANCE instance, HWND owner) {
    if (link_state.connected != 1) return;
    // The wide form, like the main window, so both dialogs draw alike in every code page.
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ANTICOLLISION), owner, anticollision_window_proc,
                    0);
}

static void list_found_card(AntiCollisionCycle& cycle) {
    if (cycle.refresh_countdown == 0) SendMessageA(uid_list, LB_RESETCONTENT, 0, 0);
    SendMessageA(uid_list, LB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(format_four_bytes(cycle.uid).text));
    cycle.refresh_countdown = 2;
}

static void timer_step() {
    AntiCollisionCycle& cycle = anticollision_cycle;
    switch (cycle.state) {
    case CYCLE_SEND_REQA:
        cycle.state = CYCLE_WAIT_REQA;
        cycle.waiting_steps = 0;
        send_command(CMD_REQA, 0, EMPTY_DATA);
        if (cycle.refresh_countdown > 0) --cycle.refresh_countdown;
        break;
    case CYCLE_SEND_SELECT:
        cycle.state = CYCLE_WAIT_SELECT;
        cycle.waiting_steps = 0;
        send_command(CMD_SELECT, 0, EMPTY_DATA);
        break;
    case CYCLE_SEND_HLTA:
        cycle.state = CYCLE_SEND_REQA;
        send_command(CMD_HLTA, 0, EMPTY_DATA);
        MessageBeep(MB_OK);
        list_found_card(cycle);
        break;
    default:
        // An answer lost on the line would otherwise stop the test for good, since the
        // cycle's own commands are the only traffic that could bring another frame.
        if (++cycle.waiting_steps >= ANTICOLL_STALL_STEPS) cycle.state = CYCLE_SEND_REQA;
        break;
    }
}

void anticollision_on_frame(const ResponseFrame& frame) {
    AntiCollisionCycle& cycle = anticollision_cycle;
    switch (cycle.state) {
    case CYCLE_WAIT_REQA:
        cycle.state = frame.status == 0 ? CYCLE_SEND_SELECT : CYCLE_SEND_REQA;
        break;
    case CYCLE_WAIT_SELECT:
        cycle.state = CYCLE_SEND_REQA;
        // A short answer does not carry a UID, so it counts as a failed SELECT.
        if (frame.status == 0 && frame.data_count >= SELECT_UID_END) {
            for (int i = 0; i < 4; ++i) cycle.uid[i] = frame.data[SELECT_UID_FIRST + i];
            cycle.state = CYCLE_SEND_HLTA;
        }
        break;
    default:
        break;
    }
}

INT_PTR CALLBACK anticollision_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        SetTimer(window, TIMER_ANTICOLL, ANTICOLL_STEP_MS, NULL);
        uid_list = GetDlgItem(window, IDC_UID_LIST);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL) return FALSE;
        KillTimer(window, TIMER_ANTICOLL);
        EndDialog(window, 0);
        return TRUE;
    case WM_TIMER:
        timer_step();
        return TRUE;
    default:
        return FALSE;
    }
}
