// The real main dialog, created modeless from the test program's own resources, with
// the program's state reset around it and a peer on the far end of COM1.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "reader/reader_protocol.h"
#include "res/resource_ids.h"
#include "tests/win32_support/win32_support.h"
#include "ui/anticollision/anticollision.h"
#include "ui/main_window.h"
#include "ui/program_state.h"
#include "ui/response_display.h"

// The fields the response display writes; the input fields are the other four edits.
const int RESULT_FIELDS[] = {IDC_ATQA, IDC_UID,  IDC_A_ISO4, IDC_ATS,      IDC_READ_DATA,
                             IDC_PUPI, IDC_B_ISO4, IDC_RESP, IDC_RESPONSE, IDC_DATA};
const int INPUT_FIELDS[] = {IDC_SEND, IDC_BLOCK, IDC_KEY, IDC_WRITE_DATA};

class TesterWindow : public ::testing::Test {
protected:
    HWND window = NULL;
    PeerPort peer;  // COM5, joined to the tester's COM1

    void SetUp() override {
        reset_program_state();
        // Bytes an earlier test left on a line (an answer sent to a port no longer in
        // use, say) would otherwise reach this test's window first.
        for (int com : {1, 2, 6}) {
            PeerPort side;
            if (side.open(com)) side.drain(20);
        }
        window = CreateDialogParamW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDD_MAIN), NULL,
                                    main_window_proc, 0);
        ASSERT_NE(nullptr, window);
        ShowWindow(window, SW_SHOW);
        ASSERT_TRUE(peer.open(5));
        peer.drain(20);
    }

    void TearDown() override {
        if (window) DestroyWindow(window);  // closes an open port on WM_DESTROY
        reset_program_state();
        peer.close();
    }

    void click(int control) { SendMessageA(GetDlgItem(window, control), BM_CLICK, 0, 0); }
    std::string text(int control) { return field_text_of(window, control); }
    void set_text(int control, const std::string& value) {
        SetDlgItemTextA(window, control, value.c_str());
    }

    // Connects through the CONNECT button to the port at list index port_index.
    void connect(int port_index = 0) {
        SendDlgItemMessageA(window, IDC_PORT, CB_SETCURSEL, port_index, 0);
        click(IDC_CONNECT);
        ASSERT_EQ(1, link_state.connected);
    }

    // Presses the anti-collision test button, which returns only when its window closes;
    // drive runs meanwhile with the window's handle, and the window is closed with Esc after
    // it (see while_modal_window). False if it never showed.
    bool run_anticollision_window(const std::function<void(HWND)>& drive) {
        return while_modal_window("Anti-Collision Test", [&] { click(IDC_ANTICOLL_TEST); }, drive);
    }

    // Sends bytes from a peer and pumps until the window has shown an answer for them.
    void answer(const Bytes& bytes, PeerPort* from = nullptr) {
        PeerPort& port = from ? *from : peer;
        port.drain(20);  // the command the answer is for
        set_text(IDC_RESPONSE, "waiting");
        ASSERT_TRUE(port.write(bytes));
        ASSERT_TRUE(wait_until([&] { return text(IDC_RESPONSE) != "waiting"; }, 3000))
            << "no answer shown";
        pump_for(50);  // a few more ticks, in case the bytes came in more than one read
    }
};
