// The Windows serial backend over pty pairs: COM1 is joined to COM5, COM3 is absent.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "serial/serial_port.h"

namespace {

// The far end of COM1, opened directly so the backend under test sees a real peer.
HANDLE open_raw(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return h;
    COMMTIMEOUTS t = {};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutConstant = 20;
    t.WriteTotalTimeoutConstant = 100;
    SetCommTimeouts(h, &t);
    return h;
}

std::vector<uint8_t> read_port_until(int n, size_t want) {
    std::vector<uint8_t> got;
    ReadChunk chunk;
    for (int i = 0; i < 200 && got.size() < want; ++i) {
        EXPECT_EQ(0, read_port(n, chunk));
        got.insert(got.end(), chunk.data, chunk.data + chunk.count);
    }
    return got;
}

std::vector<uint8_t> read_raw_until(HANDLE h, size_t want) {
    std::vector<uint8_t> got;
    uint8_t buffer[256];
    for (int i = 0; i < 100 && got.size() < want; ++i) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, NULL)) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

class Win32Serial : public ::testing::Test {
protected:
    void TearDown() override {
        for (int n = 1; n <= PORT_COUNT; ++n) close_port(n);
    }
};

TEST_F(Win32Serial, BytesCrossTheLineBothWays) {
    ASSERT_EQ(0, open_port(1, 38400, 0, 8, 0));
    HANDLE peer = open_raw("\\\\.\\COM5");
    ASSERT_NE(INVALID_HANDLE_VALUE, peer);

    const uint8_t reqa[] = {0x02, 0x01, 0x21, 0xDD};
    ASSERT_EQ(0, write_port(1, reqa, sizeof reqa));
    EXPECT_EQ(std::vector<uint8_t>(reqa, reqa + 4), read_raw_until(peer, 4));

    const uint8_t answer[] = {0x02, 0x03, 0x00, 0x04, 0x00, 0xF8};
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(peer, answer, sizeof answer, &written, NULL));
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + 6), read_port_until(1, 6));
    CloseHandle(peer);
}

TEST_F(Win32Serial, QuietReadReturnsNothingPromptly) {
    ASSERT_EQ(0, open_port(1, 115200, 0, 8, 0));
    ReadChunk chunk;
    chunk.count = 77;
    DWORD start = GetTickCount();
    ASSERT_EQ(0, read_port(1, chunk));
    EXPECT_EQ(0u, chunk.count);
    EXPECT_LT(GetTickCount() - start, 500u);  // about 10 ms; the bound only catches a hang
}

TEST_F(Win32Serial, ZeroLengthWriteSucceeds) {
    ASSERT_EQ(0, open_port(1, 9600, 0, 8, 0));
    EXPECT_EQ(0, write_port(1, nullptr, 0));
}

TEST_F(Win32Serial, AbsentPortFailsAndLeavesNoHandle) {
    int result = open_port(3, 38400, 0, 8, 0);
    EXPECT_LE(result, ERR_OPEN);
    EXPECT_GE(result, ERR_TIMEOUTS);
    EXPECT_EQ(PORT_EMPTY, port_table.handle[3]);
    EXPECT_EQ(ERR_CLOSE, close_port(3));
    // A failure does not poison the table for the ports that work.
    EXPECT_EQ(0, open_port(1, 38400, 0, 8, 0));
}

TEST_F(Win32Serial, HeldPortIsRefusedAndKeepsItsHandle) {
    ASSERT_EQ(0, open_port(1, 38400, 0, 8, 0));
    intptr_t held = port_table.handle[1];
    EXPECT_EQ(ERR_OPEN, open_port(1, 38400, 0, 8, 0));
    EXPECT_EQ(held, port_table.handle[1]);
    EXPECT_EQ(0, close_port(1));
    EXPECT_EQ(ERR_CLOSE, close_port(1));  // already closed: the stale handle is not touched
    EXPECT_EQ(0, open_port(1, 38400, 0, 8, 0));
}

TEST_F(Win32Serial, PortNumbersOutsideTheTableAreRefused) {
    ReadChunk chunk;
    const uint8_t byte = 0;
    for (int n : {-1, 0, 5, 1000}) {
        EXPECT_EQ(ERR_OPEN, open_port(n, 38400, 0, 8, 0)) << n;
        EXPECT_EQ(ERR_CLOSE, close_port(n)) << n;
        EXPECT_EQ(ERR_WRITE, write_port(n, &byte, 1)) << n;
        EXPECT_EQ(ERR_READ, read_port(n, chunk)) << n;
    }
}

}  // namespace
