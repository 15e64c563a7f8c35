#include "tests/win32_support/win32_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

void pump_for(int ms) {
    DWORD start = GetTickCount();
    do {
        MSG msg;
        // A poll tick that blocks in its read for most of its period leaves the next tick
        // already due, so the queue may never run dry: the clock ends the pumping too.
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            // The unsigned difference stays right even when the tick count wraps past zero.
            if (GetTickCount() - start >= DWORD(ms)) return;
        }
        MsgWaitForMultipleObjects(0, NULL, FALSE, 5, QS_ALLINPUT);
    } while (GetTickCount() - start < DWORD(ms));
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= DWORD(timeout_ms)) return done();
        pump_for(5);
    }
    return true;
}

bool while_modal_window(const char* title, const std::function<void()>& press,
                        const std::function<void(HWND)>& look, WPARAM close, int timeout_ms) {
    std::atomic<bool> returned(false);
    bool shown = false;
    std::thread driver([&] {
        HWND found = NULL;
        shown = wait_off_window_thread([&] {
            if (returned) return false;
            found = FindWindowA("#32770", title);
            return found != NULL && IsWindowVisible(found);
        }, timeout_ms);
        if (shown) look(found);
        // Also a window still on its way: its modal loop takes the command when it starts.
        if (found) PostMessageA(found, WM_COMMAND, close, 0);
    });
    press();
    returned = true;
    driver.join();
    return shown;
}

// With head 0x21 and no data this gives 02 01 21 DD: the length counts the head, 0x01 + 0x21 =
// 0x22, and the complement of that is 0xDD. The length is a single byte, so data can hold at most
// 254 bytes.
Bytes frame_of(uint8_t head, const Bytes& data) {
    Bytes frame(data.size() + 4);
    frame[0] = 0x02;
    frame[1] = uint8_t(data.size() + 1);
    frame[2] = head;
    std::copy(data.begin(), data.end(), frame.begin() + 3);
    uint8_t sum = 0;
    for (size_t i = 1; i + 1 < frame.size(); ++i) sum = uint8_t(sum + frame[i]);
    frame.back() = uint8_t(~sum);
    return frame;
}

bool PeerPort::open(int com_number) {
    close();
    char path[32];
    snprintf(path, sizeof path, "\\\\.\\COM%d", com_number);
    handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) return false;
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    // A read on a silent line ends after about 10 ms with no bytes, which is why the readers loop.
    timeouts.ReadTotalTimeoutConstant = 10;
    timeouts.WriteTotalTimeoutConstant = 200;
    SetCommTimeouts(handle, &timeouts);
    return true;
}

void PeerPort::close() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

bool PeerPort::write(const Bytes& bytes) {
    DWORD sent = 0;
    while (sent < bytes.size()) {
        DWORD n = 0;
        // A write that times out with nothing sent counts as a failure, so a stalled line cannot
        // keep this loop going.
        if (!WriteFile(handle, bytes.data() + sent, DWORD(bytes.size() - sent), &n, NULL) || n == 0) {
            return false;
        }
        sent += n;
    }
    return true;
}

Bytes PeerPort::read(size_t want, int timeout_ms) {
    Bytes got;
    uint8_t buffer[1024];
    DWORD start = GetTickCount();
    while (got.size() < want && GetTickCount() - start < DWORD(timeout_ms)) {
        DWORD n = 0;
        // Never asks for more than is still wanted, so later bytes stay queued for the next read.
        DWORD ask = DWORD(std::min(want - got.size(), sizeof buffer));
        if (!ReadFile(handle, buffer, ask, &n, NULL)) break;
        if (n == 0) Sleep(1);
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

Bytes PeerPort::drain(int quiet_ms) {
    Bytes got;
    uint8_t buffer[1024];
    DWORD quiet_since = GetTickCount();
    while (GetTickCount() - quiet_since < DWORD(quiet_ms)) {
        DWORD n = 0;
        if (!ReadFile(handle, buffer, sizeof buffer, &n, NULL)) break;
        if (n == 0) {
            Sleep(1);
            continue;
        }
        got.insert(got.end(), buffer, buffer + n);
        // Every arrival restarts the quiet period.
        quiet_since = GetTickCount();
    }
    return got;
}
