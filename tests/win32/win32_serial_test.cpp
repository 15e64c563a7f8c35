// The Windows serial backend over pty pairs: COM1 is joined to COM5, COM3 is absent.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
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

// A device opened by path, as the command-line tool's link holds it, on COM1 (joined to COM5).
class Win32SerialDevice : public ::testing::Test {
protected:
    SerialPort port;
    void SetUp() override { ASSERT_EQ(0, serial_open(port, "COM1", 115200, 0, 8, 0)); }
    void TearDown() override {
        if (port.handle != PORT_EMPTY) serial_close(port);
    }
    HANDLE handle() const { return reinterpret_cast<HANDLE>(port.handle); }
    COMMTIMEOUTS timeouts() const {
        COMMTIMEOUTS t = {};
        EXPECT_TRUE(GetCommTimeouts(handle(), &t));
        return t;
    }
};

std::string timeouts_text(const COMMTIMEOUTS& t) {
    char text[120];
    snprintf(text, sizeof text, "read interval %lu, multiplier %lu, constant %lu; write %lu, %lu",
             t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
             t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant);
    return text;
}

const COMMTIMEOUTS WINDOW_TIMEOUTS = {100, 0, 10, 0, 10};

TEST_F(Win32Serial, WindowPortsReadWithTheWindowsTimeouts) {
    ASSERT_EQ(0, open_port(1, 115200, 0, 8, 0));
    ReadChunk chunk;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, read_port(1, chunk));
    COMMTIMEOUTS t = {};
    ASSERT_TRUE(GetCommTimeouts(reinterpret_cast<HANDLE>(port_table.handle[1]), &t));
    EXPECT_EQ(timeouts_text(WINDOW_TIMEOUTS), timeouts_text(t));
}

// After a first read, the time-outs are overwritten behind the backend's back with a mark;
// what the second read leaves shows whether it set them, and to what. Setting them costs a
// round trip to Wine's server, so a wait already in force, or none, must not set them; a new
// one sets the whole record, never a mix with what was there.
TEST_F(Win32SerialDevice, TimeoutsAreSetWholeAndOnlyWhenTheWaitChanges) {
    const COMMTIMEOUTS mark = {7, 0, 7, 0, 7};
    struct Case {
        const char* what;
        int first_wait, second_wait;
        COMMTIMEOUTS want;
    } cases[] = {
        {"the same wait again", 10, 10, mark},
        {"a zero wait after a wait", 10, 0, mark},
        {"a zero wait after the open", 0, 0, mark},
        {"the window's read after the open", -1, -1, mark},
        {"another wait", 10, 25, {0, 0, 25, 0, 10}},
        {"a first wait", 0, 10, {0, 0, 10, 0, 10}},
        {"the window's read after a wait", 10, -1, WINDOW_TIMEOUTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serial_close(port);
        ASSERT_EQ(0, serial_open(port, "COM1", 115200, 0, 8, 0));
        EXPECT_EQ(timeouts_text(WINDOW_TIMEOUTS), timeouts_text(timeouts()));
        ReadChunk chunk;
        ASSERT_EQ(0, serial_read(port, chunk, c.first_wait));
        COMMTIMEOUTS overwritten = mark;
        ASSERT_TRUE(SetCommTimeouts(handle(), &overwritten));
        ASSERT_EQ(0, serial_read(port, chunk, c.second_wait));
        EXPECT_EQ(0u, chunk.count);
        EXPECT_EQ(timeouts_text(c.want), timeouts_text(timeouts()));
    }
}

TEST_F(Win32SerialDevice, WaitingBytesComeWithAZeroWait) {
    PeerPort peer;
    ASSERT_TRUE(peer.open(5));
    const Bytes answer = {0x02, 0x03, 0x00, 0x04, 0x00, 0xF8};
    ASSERT_TRUE(peer.write(answer));
    // Until the queue holds them all (a pty pair passes them on at once).
    COMSTAT status = {};
    DWORD errors = 0;
    for (int i = 0; i < 200 && status.cbInQue < answer.size(); ++i) {
        Sleep(5);
        ASSERT_TRUE(ClearCommError(handle(), &errors, &status));
    }
    ASSERT_EQ(answer.size(), status.cbInQue);
    ReadChunk chunk;
    ASSERT_EQ(0, serial_read(port, chunk, 0));
    EXPECT_EQ(answer, Bytes(chunk.data, chunk.data + chunk.count));
    ASSERT_EQ(0, serial_read(port, chunk, 0));
    EXPECT_EQ(0u, chunk.count);
}

// The link reads an answer as its bytes come: a wait ends with the first, not at its end
// nor once the line has been quiet. The peer's second byte comes long after the first.
TEST_F(Win32SerialDevice, AWaitEndsWithTheFirstBytes) {
    PeerPort peer;
    ASSERT_TRUE(peer.open(5));
    std::thread far_end([&peer] {
        Sleep(50);
        peer.write({0x02});
        Sleep(1000);
        peer.write({0x03});
    });
    ReadChunk chunk;
    ASSERT_EQ(0, serial_read(port, chunk, 5000));
    // A read that waited out its wait, or for more, would hold both.
    EXPECT_EQ(Bytes({0x02}), Bytes(chunk.data, chunk.data + chunk.count));
    ASSERT_EQ(0, serial_read(port, chunk, 5000));
    EXPECT_EQ(Bytes({0x03}), Bytes(chunk.data, chunk.data + chunk.count));
    far_end.join();
    // Nothing more: the wait runs out with nothing read.
    ASSERT_EQ(0, serial_read(port, chunk, 20));
    EXPECT_EQ(0u, chunk.count);
}

}  // namespace
