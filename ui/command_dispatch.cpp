// One case per button, in the order of the main window's buttons. A button raises its
// display flag before it sends, so the flag stands even when nothing can be sent because
// the link is down; only an Exchange too long for a frame raises none.
#include "ui/command_dispatch.h"

#include "reader/command_set.h"
#include "reader/reader_protocol.h"
#include "res/resource_ids.h"
#include "ui/anticollision/anticollision.h"
#include "ui/connection.h"
#include "ui/hex_field.h"
#include "ui/main_window.h"
#include "ui/response_display.h"

static const uint8_t EMPTY_DATA[1] = {0};

static void send_plain(uint8_t code) { send_command(code, 0, EMPTY_DATA); }

static void send_data(uint8_t code, const CommandData& data) {
    send_command(code, data.count, data.bytes);
}

static void send_exchange(HWND window) {
    CommandData data;
    if (!exchange_data(field_text(window, IDC_SEND).text, &data)) {
        // Too long for one frame: nothing goes out and no answer is owed for this press.
        // The flag is left alone: an earlier Exchange may still be waiting for its answer.
        MessageBeep(MB_ICONHAND);
        return;
    }
    pending_displays.exchange = 1;
    send_data(CMD_EXCHANGE, data);
}

void on_main_command(HWND window, WPARAM wParam, LPARAM) {
    switch (LOWORD(wParam)) {
    case IDOK:
        EndDialog(window, 0);
        break;
    case IDC_CONNECT:
        toggle_connection(window);
        break;
    case IDC_REQA:
        pending_displays.atqa = 1;
        send_plain(CMD_REQA);
        break;
    case IDC_WUPA:
        pending_displays.atqa = 1;
        send_plain(CMD_WUPA);
        break;
    case IDC_SELECT:
        pending_displays.select = 1;
        send_plain(CMD_SELECT);
        break;
    case IDC_HLTA:
        send_plain(CMD_HLTA);
        break;
    case IDC_WUPA_HALT:
        pending_displays.atqa = 1;
        send_plain(CMD_WUPA);
        break;
    case IDC_MF_AUTH:
        send_data(CMD_MF_AUTH, mf_auth_data(field_text(window, IDC_BLOCK).text,
                                            field_text(window, IDC_KEY).text,
                                            field_text(window, IDC_UID).text));
        break;
    case IDC_MF_READ:
        pending_displays.block_read = 1;
        send_data(CMD_MF_READ, mf_read_data(field_text(window, IDC_BLOCK).text));
        break;
    case IDC_MF_WRITE:
        send_data(CMD_MF_WRITE, mf_write_data(field_text(window, IDC_BLOCK).text,
                                              field_text(window, IDC_WRITE_DATA).text));
        break;
    case IDC_RATS:
        pending_displays.ats = 1;
        send_plain(CMD_RATS);
        break;
    case IDC_EXCHANGE:
        send_exchange(window);
        break;
    case IDC_DESELECT_A:
        send_plain(CMD_DESELECT);
        break;
    case IDC_REQB:
        pending_displays.type_b = 1;
        send_plain(CMD_REQB);
        break;
    case IDC_WUPB:
        pending_displays.type_b = 1;
        send_plain(CMD_WUPB);
        break;
    case IDC_ATTRIB:
        send_data(CMD_ATTRIB, attrib_data(field_text(window, IDC_PUPI).text,
                                          field_text(window, IDC_B_ISO4).text));
        break;
    case IDC_HLTB:
        send_data(CMD_HLTB, hltb_data(field_text(window, IDC_PUPI).text));
        break;
    case IDC_WUPB_HALT:
        pending_displays.type_b = 1;
        send_plain(CMD_WUPB);
        break;
    case IDC_DESELECT_B:
        send_plain(CMD_DESELECT);
        break;
    case IDC_CLEAR_DATA:
        clear_results(window);
        break;
    case IDC_REQ_SEL_AUTH_READ:
        pending_displays.sel_auth_read = 1;
        send_data(CMD_REQ_SEL_AUTH_READ, req_sel_auth_read_data(field_text(window, IDC_BLOCK).text,
                                                                field_text(window, IDC_KEY).text));
        break;
    case IDC_ANTICOLL_TEST:
        run_anticollision_test(program_instance, window);
        break;
    default:
        break;  // edit and combo box notifications, IDCANCEL (Esc)
    }
}
