// The Windows serial backend over pty pairs: COM1 is joined to COM5, COM3 is absent.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "serial/serial_port.h"
#include "tests/win32_support/win32_support.h"

namespace {

std::vector<uint8_t> read_port_until(int n, size_t want) {
    std::vector<uint8_t> got;
    ReadChunk chunk;
    for (int i = 0; i < 200 && got.size() < want; ++i) {
        EXPECT_EQ(0, read_port(n, chunk));
        got.insert(got.end(), chunk.data, chunk.data + chunk.count);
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
    PeerPort peer;  // the far end of COM1, opened directly so the backend sees a real peer
    ASSERT_TRUE(peer.open(5));

    const uint8_t reqa[] = {0x02, 0x01, 0x21, 0xDD};
    ASSERT_EQ(0, write_port(1, reqa, sizeof reqa));
    EXPECT_EQ(Bytes(reqa, reqa + 4), peer.read(4, 2000));

    const Bytes answer = {0x02, 0x03, 0x00, 0x04, 0x00, 0xF8};
    ASSERT_TRUE(peer.write(answer));
    EXPECT_EQ(answer, read_port_until(1, 6));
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
