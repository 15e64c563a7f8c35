// The window's transcript: the option that asks for it, and the bytes its sender and
// receive poll put on and take off the line while it is open (and that nothing changes
// while it is not).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pty_peer.h"
#include "host/window_log.h"

namespace {

TEST(LogOption, FindsTheFileInTheCommandLine) {
    struct Case {
        const char* command_line;
        const char* file;
    } cases[] = {
        {"--log C:\\logs\\line.txt", "C:\\logs\\line.txt"},
        {"  --log   line.txt  ", "line.txt"},
        {"--log \"C:\\my logs\\line.txt\" -x", "C:\\my logs\\line.txt"},
        {"-x --log z.txt", "z.txt"},
        {"", ""},
        {nullptr, ""},
        {"--log", ""},
        {"--logfile x", ""},
        {"x--log y", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.file, log_option(c.command_line)) << (c.command_line ? c.command_line : "null");
}

// The window's transcript is a file: a device (NUL or a COM port on Windows) would take the
// transcript onto a line, a FIFO would hold the window before it opens. Both are refused at
// once, and the window runs without a transcript.
TEST(WindowLogFile, ADeviceOrAFifoIsRefusedAtOnce) {
    char fifo[] = "/tmp/vmr410-window-fifo-XXXXXX";
    close(mkstemp(fifo));
    unlink(fifo);
    ASSERT_EQ(0, mkfifo(fifo, 0600));
    for (const char* path : {"/dev/null", (const char*)fifo}) {
        EXPECT_FALSE(window_log_open(path)) << path;
        EXPECT_EQ(nullptr, port_table.tap.written) << path;
        window_log_close();
    }
    unlink(fifo);
}

int frames = 0, errors = 0;
void count_frame(void*, const ResponseFrame&) { ++frames; }
void count_error(void*) { ++errors; }
const FrameHandler COUNTING = {count_frame, count_error};

class WindowLogTest : public NativeLink {
protected:
    std::string path = "/tmp/vmr410-line-log-" + std::to_string(getpid());
    void TearDown() override {
        window_log_close();
        unlink(path.c_str());
        NativeLink::TearDown();
    }
    // Receive ticks until the peer's bytes are all read.
    void ticks(int n) {
        for (int i = 0; i < n; ++i) poll_receiver(nullptr, COUNTING);
    }
    std::string logged() {
        fflush(window_transcript.file);
        FILE* f = fopen(path.c_str(), "rb");
        std::string text;
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
        fclose(f);
        return text;
    }
};

TEST_F(WindowLogTest, WritesEverythingSentAndReceivedAndStillHandsFramesOn) {
    PtyPeer peer;
    connect(peer);
    ASSERT_TRUE(window_log_open(path.c_str()));
    frames = errors = 0;
    send_command(CMD_REQA, 0, nullptr);
    // An answer, a second frame with a bad CHK, noise, and a frame cut short.
    peer.send({0x02, 0x03, 0x00, 0x04, 0x00, 0xF8, 0x02, 0x01, 0x00, 0xFF, 0x55, 0xAA, 0x02, 0x03});
    peer.wait_delivered();
    ticks(2);
    ticks(51);  // the partial frame's idle limit
    EXPECT_EQ(1, frames);
    EXPECT_EQ(1, errors);
    const std::string text = logged();
    EXPECT_NE(std::string::npos, text.find(" >  02 01 21 DD  REQA\n")) << text;
    EXPECT_NE(std::string::npos,
              text.find(" <  02 03 00 04 00 F8  status 00  ATQA 04 00 (UID single, bit-frame anticollision b3)\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find(" <  02 01 00 FF  extra answer to REQA  checksum error\n")) << text;
    EXPECT_NE(std::string::npos, text.find(" <  55 AA  bytes outside frames\n")) << text;
    EXPECT_NE(std::string::npos, text.find(" <  02 03  partial frame dropped\n")) << text;
}

TEST_F(WindowLogTest, ClosedItWritesNothingAndTheParserRunsAsBefore) {
    PtyPeer peer;
    connect(peer);
    ASSERT_TRUE(window_log_open(path.c_str()));
    window_log_close();
    frames = errors = 0;
    send_command(CMD_REQA, 0, nullptr);
    EXPECT_EQ(std::vector<uint8_t>({0x02, 0x01, 0x21, 0xDD}), peer.receive(4));
    peer.send({0x02, 0x03, 0x00, 0x04, 0x00, 0xF8});
    peer.wait_delivered();
    ticks(2);
    EXPECT_EQ(1, frames);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(EOF, fgetc(f));
    fclose(f);
}

}  // namespace
