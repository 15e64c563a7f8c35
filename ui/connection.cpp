/*
 * Fills the port and rate lists, turns their selected rows into a port number and a baud rate, and
 * opens or closes the link with them. The toggle keeps link_state, the title, the button's caption
 * and the lists' enabled state in step. Both getters read main_window, so it must be set before
 * they are called.
 */
#include "ui/connection.h"

#include <cstdio>

#include "reader/reader_protocol.h"
#include "res/resource_ids.h"
#include "serial/baud_rates.h"
#include "ui/program_state.h"

// List index i is port number i + 1 and baud rate BAUD_RATES[i]; the lists are unsorted.
static const char* const PORT_NAMES[] = {"COM1", "COM2", "COM3", "COM4"};
enum { START_PORT_INDEX = 0, START_BAUD_INDEX = 2 };

void fill_connection_choices(HWND window) {
    for (const char* name : PORT_NAMES) {
        SendDlgItemMessageA(window, IDC_PORT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    for (const char* name : BAUD_NAMES) {
        SendDlgItemMessageA(window, IDC_BAUD, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    SendDlgItemMessageA(window, IDC_PORT, CB_SETCURSEL, START_PORT_INDEX, 0);
    SendDlgItemMessageA(window, IDC_BAUD, CB_SETCURSEL, START_BAUD_INDEX, 0);
}

// CB_GETCURSEL counts rows from 0, so row 2 (COM3) gives 3; with no row selected it returns CB_ERR
// (-1), which gives 0.
int selected_port_number() {
    return static_cast<int>(SendDlgItemMessageA(main_window, IDC_PORT, CB_GETCURSEL, 0, 0)) + 1;
}

uint32_t selected_baud_rate() {
    LRESULT index = SendDlgItemMessageA(main_window, IDC_BAUD, CB_GETCURSEL, 0, 0);
    // No selection (-1) gives rate 0 rather than an index outside the table.
    if (index < 0 || index >= LRESULT(sizeof BAUD_RATES / sizeof BAUD_RATES[0])) return 0;
    return BAUD_RATES[index];
}

// The program's name; after a toggle, what the link became follows it.
static const char PROGRAM_TITLE[] = "VMR410 Tester v1.0 - Lumvec company";

void show_title(HWND window, const char* link_suffix) {
    // sizeof already counts the terminating zero, so 16 characters remain for the suffix; snprintf
    // cuts a longer one.
    char title[sizeof PROGRAM_TITLE + 16];
    snprintf(title, sizeof title, "%s%s", PROGRAM_TITLE, link_suffix);
    SetWindowTextA(window, title);
}

static void enable_choices(HWND window, BOOL enable) {
    EnableWindow(GetDlgItem(window, IDC_PORT), enable);
    EnableWindow(GetDlgItem(window, IDC_BAUD), enable);
}

void toggle_connection(HWND window) {
    if (link_state.connected == 1) {
        close_port(link_state.active_port);
        link_state.connected = 0;
        show_title(window, " - CLOSE");
        SetDlgItemTextA(window, IDC_CONNECT, "Connect");
        enable_choices(window, TRUE);
        return;
    }
    uint32_t rate = selected_baud_rate();
    int port = selected_port_number();
    // A failed open leaves the lists enabled and the caption as it was, so another choice can be
    // tried.
    if (open_port(port, rate, NOPARITY, 8, ONESTOPBIT) != 0) {
        link_state.connected = 0;
        MessageBoxA(window, "PORT OPEN ERROR", "ERROR", MB_OK);
        return;
    }
    // Kept because the later close needs the port that was opened.
    link_state.active_port = selected_port_number();
    link_state.connected = 1;
    show_title(window, " - OPEN");
    SetDlgItemTextA(window, IDC_CONNECT, "Disconnect");
    enable_choices(window, FALSE);
}
