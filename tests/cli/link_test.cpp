// The waiting link: a command out, its answer back, against a pty peer that answers as
// told and against the real simulator.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <thread>

#include <signal.h>

#include "host/interrupt.h"
#include "host/reader_link.h"
#include "host/stop_signal.h"
#include "module_peer.h"
#include "pty_peer.h"
#include "sim_runner.h"
#include "tool_runner.h"

namespace {

Bytes frame(uint8_t head, const Bytes& data = {}) {
    uint8_t out[FRAME_BUFFER_SIZE];
    const uint32_t n = build_frame(head, (uint32_t)data.size(), data.data(), out);
    return Bytes(out, out + n);
}

// A link on a pty peer, with its transcript in a temporary file.
class PeerLink : public ::testing::Test {
protected:
    PtyPeer peer;
    ReaderLink link;
    FILE* log = tmpfile();
    Transcript watching;
    Bytes command_seen;  // what the peer got before it answered

    void SetUp() override {
        std::string error;
        ASSERT_EQ(0, link_open(link, peer.path.c_str(), 115200, error)) << error;
        transcript_start(watching, log);
        link.transcript = &watching;
    }
    void TearDown() override {
        link_close(link);
        transcript_close(watching);
        fclose(log);
    }
    std::string transcript() {
        fflush(log);
        return stream_text(log);
    }
    // The peer answers with these bytes once the command is out, after delay_ms. A module
    // hears a command only once its bytes have crossed the line, and its answer's bytes come
    // at the line's pace: the peer, which writes at once, waits for both.
    LinkAnswer command_answered_by(const Bytes& reply, uint8_t code = CMD_REQA, int timeout = 500,
                                   int delay_ms = 0) {
        std::thread responder([&] {
            command_seen = peer.receive(4, 0);
            usleep(delay_ms * 1000 + (useconds_t)(line_ms(115200, (uint32_t)(4 + reply.size())) * 1000) + 500);
            peer.send(reply);
        });
        LinkAnswer answer = link_command(link, code, nullptr, 0, timeout);
        responder.join();
        return answer;
    }
};

TEST_F(PeerLink, ReturnsTheAnswerWithTheFrameSentAndTheBytesRead) {
    const Bytes reply = frame(0x00, {0x04, 0x00});
    LinkAnswer answer = command_answered_by(reply);
    EXPECT_EQ(LINK_ANSWER, answer.result);
    EXPECT_EQ(0, answer.status);
    EXPECT_EQ(Bytes({0x04, 0x00}), answer.data);
    EXPECT_EQ(Bytes({0x02, 0x01, 0x21, 0xDD}), answer.sent);
    EXPECT_EQ(reply, answer.received);
    EXPECT_EQ(Bytes({0x02, 0x01, 0x21, 0xDD}), command_seen);
    EXPECT_GE(answer.ms, 0);
    EXPECT_LT(answer.ms, 400);
}

TEST_F(PeerLink, ReportsEachWayAnAnswerCanFail) {
    struct Case {
        const char* what;
        Bytes reply;
        int result;
        const char* logged;
    } cases[] = {
        {"silence", {}, LINK_TIMEOUT, nullptr},
        {"bad CHK", {0x02, 0x01, 0x00, 0xFF}, LINK_CHECKSUM, "02 01 00 FF  checksum error"},
        {"half a frame", {0x02, 0x03, 0x00}, LINK_TIMEOUT, nullptr},
        {"noise only", {0x55, 0xAA}, LINK_TIMEOUT, nullptr},
    };
    for (const Case& c : cases) {
        link.parser = FrameParser{};
        const double before = link_clock_ms();
        LinkAnswer answer = command_answered_by(c.reply, CMD_REQA, 150);
        EXPECT_EQ(c.result, answer.result) << c.what;
        if (c.result == LINK_TIMEOUT) {
            EXPECT_GE(link_clock_ms() - before, 140) << c.what << ": gave up early";
            EXPECT_LT(link_clock_ms() - before, 2000) << c.what << ": waited far too long";
        }
        EXPECT_EQ(c.reply, answer.received) << c.what;
        if (c.logged) {
            EXPECT_NE(std::string::npos, transcript().find(c.logged)) << transcript();
        }
    }
}

TEST_F(PeerLink, KeepsASecondFrameForDrainAndDropsItAtTheNextCommand) {
    Bytes two = frame(0x00, {0x04, 0x00});
    const Bytes second = frame(0x00, {0x99});
    two.insert(two.end(), second.begin(), second.end());
    LinkAnswer answer = command_answered_by(two);
    EXPECT_EQ(Bytes({0x04, 0x00}), answer.data);
    std::vector<LinkAnswer> more = link_drain(link, 30);
    ASSERT_EQ(1u, more.size());
    EXPECT_EQ(Bytes({0x99}), more[0].data);
    // Its time counts from the command, as the first answer's does.
    EXPECT_GE(more[0].ms, answer.ms);
    EXPECT_LT(more[0].ms, 1000);

    // Left pending, a second frame must not pass for the next command's answer.
    command_answered_by(two);
    EXPECT_EQ(1, command_answered_by(frame(0x01), CMD_SELECT).status);
}

TEST_F(PeerLink, FramesAfterTheAnswerInTheSameReadsAreItsExtraAnswers) {
    Bytes two = frame(0x00, {0x04, 0x00});
    const Bytes second = frame(0x00, {0x99});
    two.insert(two.end(), second.begin(), second.end());
    LinkAnswer answer = command_answered_by(two);
    EXPECT_EQ(Bytes({0x04, 0x00}), answer.data);
    ASSERT_EQ(1u, answer.extra.size());
    EXPECT_EQ(CMD_REQA, answer.extra[0].code);
    EXPECT_FALSE(answer.extra[0].late);
    EXPECT_EQ(Bytes({0x99}), answer.extra[0].data);
    EXPECT_NE(std::string::npos, transcript().find(" <  02 02 00 99 64  extra answer to REQA  status 00\n"))
        << transcript();
}

TEST_F(PeerLink, ALateAnswerGoesWithTheCommandThatTimedOut) {
    LinkAnswer reqa = command_answered_by(frame(0x00, {0x04, 0x00}), CMD_REQA, 50, 80);
    EXPECT_EQ(LINK_TIMEOUT, reqa.result);
    // Before the next command the link waits for the line to be quiet for the time-out.
    LinkAnswer select = command_answered_by(frame(0x01), CMD_SELECT);
    EXPECT_EQ(LINK_ANSWER, select.result);
    EXPECT_EQ(1, select.status);
    ASSERT_EQ(1u, select.earlier.size());
    EXPECT_EQ(CMD_REQA, select.earlier[0].code);
    EXPECT_TRUE(select.earlier[0].late);
    EXPECT_EQ(Bytes({0x04, 0x00}), select.earlier[0].data);
    EXPECT_GE(select.earlier[0].ms, 75);  // counted from the REQA
    // At the end of a run, the same wait: the late answer is read here, not by the next run.
    std::thread module([&] {
        peer.receive(4, 0);
        usleep(80 * 1000);
        peer.send(frame(0x00, {0x28}));
    });
    EXPECT_EQ(LINK_TIMEOUT, link_command(link, CMD_HLTA, nullptr, 0, 50).result);
    module.join();
    const std::vector<LinkAnswer> after = link_settle(link);
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(CMD_HLTA, after[0].code);
    EXPECT_TRUE(after[0].late);
    EXPECT_EQ(Bytes({0x28}), after[0].data);
    EXPECT_TRUE(link_settle(link).empty());
}

// On a line that keeps its rate, a frame that begins before the command could have
// crossed the line, with another behind it in a later read that could be the command's,
// is the command before's second answer. Alone, the same early frame would be taken as
// the answer (AnswerMatching.AnswersThatComeAtOnceAreTakenAtAnyRate). At 4800 baud the
// copy of a 200-byte answer takes 425 ms: the test's own timing has room.
TEST(LinkAnswerTiming, AnEarlyFrameWithTheAnswerBehindItAnswersTheOneBefore) {
    PtyPeer peer;
    ReaderLink link;
    std::string error;
    ASSERT_EQ(0, link_open(link, peer.path.c_str(), 4800, error)) << error;
    const Bytes long_answer = frame(0x00, Bytes(200, 0xAB)), halted = frame(0x00);
    const uint8_t apdu = 0x01;
    std::thread first([&] {
        peer.receive(5, 0);
        // The command, then the answer's 204 bytes, cross the line.
        usleep((useconds_t)(line_ms(4800, 5 + 204) * 1000) + 2000);
        peer.send(long_answer);
    });
    LinkAnswer exchange = link_command(link, CMD_EXCHANGE, &apdu, 1, 1000);
    first.join();
    ASSERT_EQ(LINK_ANSWER, exchange.result);
    EXPECT_FALSE(exchange.early);
    std::thread second([&] {
        peer.receive(4, 0);
        peer.send(long_answer);  // the second copy, at once
        // HLTA's own answer, once the command and its 4 bytes could have crossed, long
        // before the copy's own line time is over.
        usleep(100 * 1000);
        peer.send(halted);
    });
    LinkAnswer hlta = link_command(link, CMD_HLTA, nullptr, 0, 1000);
    second.join();
    ASSERT_EQ(LINK_ANSWER, hlta.result);
    EXPECT_TRUE(hlta.data.empty());
    EXPECT_FALSE(hlta.early);
    ASSERT_EQ(1u, hlta.earlier.size());
    EXPECT_EQ(CMD_EXCHANGE, hlta.earlier[0].code);
    EXPECT_FALSE(hlta.earlier[0].late);
    EXPECT_TRUE(hlta.earlier[0].early);
    EXPECT_EQ(Bytes(200, 0xAB), hlta.earlier[0].data);
    link_close(link);
}

// The time-out counts from the command's last byte on the line: 258 bytes at 4800 baud
// take 537 ms, and the answer 100 ms after them is within -t 500.
TEST(LinkAnswerTiming, ALongCommandAtASlowRateIsAnsweredWithinItsTimeOut) {
    PtyPeer peer;
    ReaderLink link;
    std::string error;
    ASSERT_EQ(0, link_open(link, peer.path.c_str(), 4800, error)) << error;
    const Bytes apdu(MAX_COMMAND_DATA, 0x5A);
    std::thread module([&] {
        peer.receive(MAX_COMMAND_DATA + 4, 0);
        usleep((useconds_t)(line_ms(4800, MAX_COMMAND_DATA + 4 + 6) * 1000) + 100 * 1000);
        peer.send(frame(0x00, {0x90, 0x00}));
    });
    const LinkAnswer answer = link_command(link, CMD_EXCHANGE, apdu.data(), (uint32_t)apdu.size(), 500);
    module.join();
    EXPECT_EQ(LINK_ANSWER, answer.result) << link_error_word(answer.result) << " after " << answer.ms << " ms";
    EXPECT_EQ(Bytes({0x90, 0x00}), answer.data);
    link_close(link);
}

TEST(LinkOpen, WhatWasWaitingOnTheLineIsLoggedAndDropped) {
    PtyPeer peer;
    peer.send(frame(0x00, {0x55}));  // an answer left from before this run
    FILE* log = tmpfile();
    Transcript t;
    transcript_start(t, log);
    ReaderLink link;
    link.transcript = &t;
    std::string error;
    ASSERT_EQ(0, link_open(link, peer.path.c_str(), 115200, error)) << error;
    std::thread module([&] {
        peer.receive(4, 0);
        usleep(3000);
        peer.send(frame(0x01));
    });
    LinkAnswer reqa = link_command(link, CMD_REQA, nullptr, 0, 500);
    module.join();
    EXPECT_EQ(1, reqa.status);
    EXPECT_TRUE(reqa.earlier.empty());
    link_close(link);
    transcript_close(t);
    const std::string text = stream_text(log);
    fclose(log);
    const size_t waiting = text.find(" <  02 02 00 55 A8  not an answer to any command  status 00\n");
    EXPECT_NE(std::string::npos, waiting) << text;
    EXPECT_LT(waiting, text.find(" >  02 01 21 DD  REQA")) << text;
}

TEST_F(PeerLink, ALateAnswerIsNotTakenForTheNextCommands) {
    LinkAnswer answer = command_answered_by(frame(0x00, {0x04, 0x00}), CMD_REQA, 50, 200);
    EXPECT_EQ(LINK_TIMEOUT, answer.result);
    usleep(250 * 1000);  // the late answer is on the line now
    answer = command_answered_by(frame(0x01), CMD_SELECT);
    EXPECT_EQ(LINK_ANSWER, answer.result);
    EXPECT_EQ(1, answer.status);
    // The transcript shows it, as an answer to the command it was late for, before the next.
    const std::string text = transcript();
    const size_t late = text.find(" <  02 03 00 04 00 F8  late answer to REQA  status 00  ATQA 04 00");
    EXPECT_NE(std::string::npos, late) << text;
    EXPECT_LT(late, text.find(" >  02 01 24 DA  SELECT")) << text;
}

TEST_F(PeerLink, TranscriptNamesFramesAndThePartialFrameTheIdleLimitDrops) {
    command_answered_by(frame(0x00, {0x28, 0xA4, 0x3B, 0x1C, 0x72, 0x00}), CMD_SELECT);
    peer.send({0x02, 0x03, 0x00});
    link_drain(link, 900);  // past 50 quiet ticks of 10 ms
    const std::string text = transcript();
    EXPECT_NE(std::string::npos, text.find(" >  02 01 24 DA  SELECT\n")) << text;
    EXPECT_NE(std::string::npos,
              text.find(" <  02 07 00 28 A4 3B 1C 72 00 63  status 00  SAK 28 "
                        "(MIFARE Classic 1K + ISO/IEC 14443-4)  UID A4 3B 1C 72  ISO14443-4 00\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find(" <  02 03 00  partial frame dropped\n")) << text;
}

TEST_F(PeerLink, RefusesDataOverTheFrameLimitAndSendsNothing) {
    const Bytes data(MAX_COMMAND_DATA + 1, 0x00);
    LinkAnswer answer = link_command(link, CMD_EXCHANGE, data.data(), (uint32_t)data.size(), 100);
    EXPECT_EQ(LINK_TOO_LONG, answer.result);
    EXPECT_TRUE(peer.receive(0, 50).empty());
}

TEST(LinkOpen, SaysWhyAPortCannotBeOpened) {
    ReaderLink link;
    std::string error;
    EXPECT_EQ(ERR_OPEN, link_open(link, "/nonexistent/vmr410", 38400, error));
    EXPECT_EQ("No such file or directory", error);

    PtyPeer peer;
    ReaderLink first, second;
    ASSERT_EQ(0, link_open(first, peer.path.c_str(), 38400, error)) << error;
    EXPECT_EQ(ERR_OPEN, link_open(second, peer.path.c_str(), 38400, error));
    EXPECT_EQ("Device or resource busy", error);
    link_close(first);

    EXPECT_EQ(ERR_SET_STATE, link_open(second, peer.path.c_str(), 12345, error));
    EXPECT_EQ("Invalid argument", error);
}

TEST(LinkOpen, TakesTheWindowsPortNamesThroughTheBackendsMapping) {
    int n = 0;
    EXPECT_TRUE(link_port_number("com3", &n));
    EXPECT_EQ(3, n);
    for (const char* other : {"COM5", "COM0", "COM", "/dev/ttyS0", "COM12", "XOM1"})
        EXPECT_FALSE(link_port_number(other, &n)) << other;

    PtyPeer peer;
    peer.map_as(2);
    ReaderLink link;
    std::string error;
    ASSERT_EQ(0, link_open(link, "COM2", 38400, error)) << error;
    // COM2 is the device mapped as port 2, and no entry of the window's table is taken.
    link_command(link, CMD_REQA, nullptr, 0, 1);
    EXPECT_EQ(Bytes({0x02, 0x01, 0x21, 0xDD}), peer.receive(4));
    EXPECT_EQ(PORT_EMPTY, port_table.handle[2]);
    link_close(link);
}

TEST(LineTime, TenBitsAByte) {
    EXPECT_DOUBLE_EQ(10.0 * 4 / 115200 * 1000, line_ms(115200, 4));
    EXPECT_DOUBLE_EQ(1000.0 / 9600 * 10 * 12, line_ms(9600, 12));
}

// Ctrl-C or SIGTERM while the link waits out a ten-minute time-out, or the quiet after
// one: the wait ends at the next tick, saying it was stopped.
TEST(LinkStop, ASignalEndsEveryWaitAtOnce) {
    struct Case {
        const char* what;
        int signal_number;
        bool after_timeout;  // the signal comes during the quiet wait before the next command
    } cases[] = {{"Ctrl-C", SIGINT, false}, {"SIGTERM", SIGTERM, false}, {"Ctrl-C in the quiet wait", SIGINT, true}};
    for (const Case& c : cases) {
        PtyPeer peer;
        ReaderLink link;
        std::string error;
        ASSERT_EQ(0, link_open(link, peer.path.c_str(), 115200, error)) << error;
        stop_signal_catch();
        if (c.after_timeout) {
            EXPECT_EQ(LINK_TIMEOUT, link_command(link, CMD_REQA, nullptr, 0, 100).result);
            // A line that never goes quiet, so the quiet wait would run its full length.
            link.out_of_step_ms = 600000;
        }
        std::thread stopper([&] {
            usleep(200 * 1000);
            kill(getpid(), c.signal_number);
        });
        const double began = link_clock_ms();
        const LinkAnswer answer = link_command(link, CMD_REQA, nullptr, 0, 600000);
        const double took = link_clock_ms() - began;
        stopper.join();
        EXPECT_EQ(LINK_STOPPED, answer.result) << c.what;
        EXPECT_LT(took, 5000) << c.what;
        EXPECT_STREQ("stopped", link_error_word(answer.result));
        // The signals act as before again, for the tests that follow.
        stop_signal_release();
        interrupt_clear();
        signal(SIGINT, SIG_DFL);
        stop_signal_catch();
        stop_signal_release();
        signal(SIGINT, SIG_DFL);
        EXPECT_FALSE(link_stop_asked());
        link_close(link);
    }
}

// A line that streams bytes for the whole time-out: the wait ends at its time, and what
// the answer keeps of the bytes is bounded.
TEST(LinkStop, AStreamingLineCostsBoundedMemoryAndTime) {
    PartialStreamer line;
    ReaderLink link;
    std::string error;
    ASSERT_EQ(0, link_open(link, line.peer.path.c_str(), 115200, error)) << error;
    for (int i = 0; i < 2; ++i) {
        const double began = link_clock_ms();
        const LinkAnswer answer = link_command(link, CMD_REQA, nullptr, 0, 300);
        EXPECT_EQ(LINK_TIMEOUT, answer.result);
        EXPECT_LE(answer.received.size(), (size_t)LINK_RECEIVED_MAX);
        EXPECT_LT(link_clock_ms() - began, 3000) << "command " << i;
    }
    link_close(link);
}

TEST(SimulatorLink, RunsTheTypeASequenceWithTheSimulator) {
    SimRunner sim;
    ASSERT_FALSE(sim.path.empty());
    ReaderLink link;
    std::string error;
    ASSERT_EQ(0, link_open(link, sim.path.c_str(), 115200, error)) << error;
    LinkAnswer reqa = link_command(link, CMD_REQA, nullptr, 0, 1000);
    ASSERT_EQ(LINK_ANSWER, reqa.result);
    EXPECT_EQ(Bytes({0x04, 0x00}), reqa.data);
    LinkAnswer select = link_command(link, CMD_SELECT, nullptr, 0, 1000);
    ASSERT_EQ(LINK_ANSWER, select.result);
    EXPECT_EQ(Bytes({0x28, 0xA4, 0x3B, 0x1C, 0x72, 0x01}), select.data);
    EXPECT_EQ(LINK_ANSWER, link_command(link, CMD_HLTA, nullptr, 0, 1000).result);
    link_close(link);
}

}  // namespace
