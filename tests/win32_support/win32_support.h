// Helpers for tests that drive real windows under Wine: message pumping, waiting, the
// far end of a COM port, and (from winprobe) reading the window's controls.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reader/bytes.h"
#include "winprobe/window_probe.h"

// Dispatches this thread's messages (timer ticks among them) for about ms milliseconds.
void pump_for(int ms);
// Pumps until done() holds or timeout_ms pass; returns done()'s last value.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

// Calls press, which returns only once a modal window titled title has closed (a dialog
// or a message box); a second thread meanwhile waits up to timeout_ms for the window to
// show, hands it to look, and closes it with the command close. The window is taken once
// it shows: its frame, title and all, exists before its controls are made (and before its
// WM_INITDIALOG), and a busy machine can leave the other thread looking at it in between.
// False if it never showed.
bool while_modal_window(const char* title, const std::function<void()>& press,
                        const std::function<void(HWND)>& look, WPARAM close = IDCANCEL,
                        int timeout_ms = 10000);

// A frame in the reader link's framing: STX, LEN, head, data, complement of the sum.
Bytes frame_of(uint8_t head, const Bytes& data = {});

// The peer end of a pty pair, opened raw: the tester's COM1 is joined to COM5 and its
// COM2 to COM6 by the test wrapper.
struct PeerPort {
    HANDLE handle = INVALID_HANDLE_VALUE;

    PeerPort() = default;
    PeerPort(const PeerPort&) = delete;
    PeerPort& operator=(const PeerPort&) = delete;
    ~PeerPort() { close(); }

    bool open(int com_number);
    void close();
    bool write(const Bytes& bytes);
    // Reads until want bytes have come or timeout_ms pass; returns what came.
    Bytes read(size_t want, int timeout_ms);
    // Everything that arrives until the line has been quiet for quiet_ms.
    Bytes drain(int quiet_ms = 60);
};
