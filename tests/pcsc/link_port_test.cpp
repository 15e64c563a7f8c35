// The driver's seam on the waiting link, against a pty peer playing the module.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pcsc/link_port.h"
#include "pty_peer.h"
#include "reader/command_set.h"

namespace {

// An answer has the same frame layout as a command, with the status in the place of the command
// code.
std::vector<uint8_t> answer_frame(uint8_t status, std::vector<uint8_t> data) {
    uint8_t frame[FRAME_BUFFER_SIZE];
    const uint32_t n = build_frame(status, (uint32_t)data.size(), data.data(), frame);
    return std::vector<uint8_t>(frame, frame + n);
}

// The order of members matters: the peer is built first, so its path exists when the link opens,
// and the destructor closes the link before the peer goes away.
struct Opened {
    PtyPeer peer;
    LinkPort line;
    ModulePort port{};
    Opened() {
        std::string error;
        // EXPECT, because gtest's ASSERT returns from the function and can't be used in a
        // constructor.
        EXPECT_EQ(link_port_open(line, peer.path, 115200, error), 0) << error;
        port = link_port_module(line);
    }
    ~Opened() { link_port_close(line); }
    ModuleAnswer command(int timeout_ms) {
        ModuleAnswer a;
        port.command(port.context, CMD_WUPA, nullptr, 0, timeout_ms, &a);
        return a;
    }
};

}  // namespace

TEST(LinkPort, AnswerComesBack) {
    Opened o;
    // The peer needs its own thread, since command blocks until an answer or the time-out. It
    // waits for the 4 bytes of a WUPA frame without data before it replies.
    std::thread module([&] {
        o.peer.receive(4);
        o.peer.send(answer_frame(0x00, {0x04, 0x00}));
    });
    const ModuleAnswer a = o.command(1000);
    // Joined before the checks, because an ASSERT that returned with the thread still joinable
    // would end the program.
    module.join();
    EXPECT_EQ(a.result, PORT_ANSWER);
    EXPECT_EQ(a.status, 0x00);
    ASSERT_EQ(a.count, 2u);
    EXPECT_EQ(a.data[0], 0x04);
}

// A time-out puts the link back in step: the late answer is not the next command's. The
// link waits for a quiet line as long as the time-out before the next command (the
// driver's time-outs are 200 ms and more), so an answer that much late is let in and dropped.
TEST(LinkPort, LateAnswerIsNotTheNextCommands) {
    Opened o;
    std::thread module([&] {
        o.peer.receive(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(260));
        o.peer.send(answer_frame(0x00, {0x11, 0x22}));  // late for the first command
        o.peer.receive(4);
        o.peer.send(answer_frame(0x00, {0x33, 0x44}));
    });
    const ModuleAnswer late = o.command(200);
    EXPECT_EQ(late.result, PORT_TIMEOUT);
    const ModuleAnswer next = o.command(1000);
    module.join();
    ASSERT_EQ(next.result, PORT_ANSWER);
    ASSERT_EQ(next.count, 2u);
    EXPECT_EQ(next.data[0], 0x33) << "the first command's late answer was taken for the second's";
}

TEST(LinkPort, MissingDeviceIsAFailureNamingIt) {
    LinkPort line;
    std::string error;
    EXPECT_NE(link_port_open(line, "/nonexistent/vmr410", 115200, error), 0);
    EXPECT_FALSE(error.empty());
    // A port on a link that failed to open can still be called. It reports PORT_FAILED, which
    // keeps a broken link apart from a silent module.
    ModulePort port = link_port_module(line);
    ModuleAnswer a;
    port.command(port.context, CMD_WUPA, nullptr, 0, 100, &a);
    EXPECT_EQ(a.result, PORT_FAILED);
}

// After a time-out the link's next command waits for a quiet line and drops a late answer
// (LateAnswerIsNotTheNextCommands): the seam adds no wait of its own on top, which made a
// presence check on a dead line half again as long as its time-out and quiet wait.
TEST(LinkPort, ATimeOutEndsTheCommandWithoutAWaitOfItsOwn) {
    Opened o;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(o.command(20).result, PORT_TIMEOUT);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 20 + 180) << "a 20 ms time-out took " << ms << " ms";
}
