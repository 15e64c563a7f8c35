// Command frames as they leave on the line, and the shared frame builder.
#include <vector>

#include "pty_peer.h"
#include "reader/bytes.h"

namespace {

// One command and the exact bytes it must put on the line. The head is the first payload byte, so
// LEN is the data size plus one.
struct FrameCase {
    const char* name;
    uint8_t head;
    Bytes data;
    Bytes frame;
};

// REQA shows the sum: LEN 01 + 21 = 22, and ~22 = DD. Block 4 adds its data byte: 02 + 27 + 04 =
// 2D, giving D2.
const FrameCase frame_cases[] = {
    {"REQA", CMD_REQA, {}, {0x02, 0x01, 0x21, 0xDD}},
    {"read block 4", CMD_MF_READ, {0x04}, {0x02, 0x02, 0x27, 0x04, 0xD2}},
    {"HLTB", CMD_HLTB, {0x01, 0x02, 0x03, 0x04}, {0x02, 0x05, 0x54, 0x01, 0x02, 0x03, 0x04, 0x9C}},
    {"empty exchange", CMD_EXCHANGE, {}, {0x02, 0x01, 0x60, 0x9E}},
    // 03 + 60 + FF + FF = 0x261: only the low byte counts.
    {"sum wraps", CMD_EXCHANGE, {0xFF, 0xFF}, {0x02, 0x03, 0x60, 0xFF, 0xFF, 0x9E}},
};

class FrameSender : public NativeLink {};

TEST_F(FrameSender, CommandsLeaveAsTheirFrames) {
    PtyPeer peer;
    connect(peer);
    for (const FrameCase& c : frame_cases) {
        send_command(c.head, static_cast<uint32_t>(c.data.size()), c.data.data());
        // receive() also collects what trails within its quiet spell, so a surplus byte fails this
        // case instead of spilling into the next.
        EXPECT_EQ(c.frame, peer.receive(c.frame.size())) << c.name;
    }
}

TEST_F(FrameSender, EveryCommandWithoutDataIsFourBytes) {
    PtyPeer peer;
    connect(peer);
    const uint8_t codes[] = {CMD_REQA, CMD_WUPA, CMD_HLTA, CMD_SELECT, CMD_RATS,
                             CMD_REQB, CMD_WUPB, CMD_DESELECT};
    for (uint8_t code : codes) {
        send_command(code, 0, reinterpret_cast<const uint8_t*>(""));
        // The complement is computed as an int and comes out negative; the cast keeps its low byte
        // and is needed because braces refuse the narrowing.
        Bytes want = {0x02, 0x01, code, static_cast<uint8_t>(~(0x01 + code))};
        EXPECT_EQ(want, peer.receive(4)) << int(code);
    }
}

TEST_F(FrameSender, NothingLeavesWhileDisconnected) {
    PtyPeer peer;
    connect(peer);
    // The port itself stays open, so silence on the line comes from the connected flag and not
    // from a failed write.
    link_state.connected = 0;
    const uint8_t block = 4;
    send_command(CMD_REQA, 0, reinterpret_cast<const uint8_t*>(""));
    send_command(CMD_MF_READ, 1, &block);
    EXPECT_TRUE(peer.receive(0, 100).empty());
}

TEST_F(FrameSender, SendsOnTheActivePortOnly) {
    PtyPeer first, second;
    // This one stays open too, but the second connect() makes port 2 the active one.
    connect(first, 1);
    connect(second, 2);
    send_command(CMD_REQA, 0, reinterpret_cast<const uint8_t*>(""));
    EXPECT_EQ(Bytes({0x02, 0x01, 0x21, 0xDD}), second.receive(4));
    EXPECT_TRUE(first.receive(0, 50).empty());
}

TEST_F(FrameSender, LongestCommandIs254DataBytesAndLongerSendsNothing) {
    PtyPeer peer;
    connect(peer);
    Bytes data(255);
    // Since 7 is odd, the 255 values are all different modulo 256, so a misplaced byte cannot go
    // unnoticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);

    send_command(CMD_EXCHANGE, 254, data.data());
    // STX, LEN, head, 254 data bytes and CHK make 258. LEN counts the head as well, so it reaches
    // its largest value, FF.
    Bytes got = peer.receive(258);
    ASSERT_EQ(258u, got.size());
    EXPECT_EQ(0x02, got[0]);
    EXPECT_EQ(0xFF, got[1]);
    EXPECT_EQ(CMD_EXCHANGE, got[2]);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 254, got.begin() + 3));
    // CHK makes LEN, the payload and itself sum to FF.
    uint8_t sum = 0;
    // Starts at 1 because STX is not part of the sum.
    for (size_t i = 1; i < got.size(); ++i) sum = static_cast<uint8_t>(sum + got[i]);
    EXPECT_EQ(0xFF, sum);

    // With the head, 255 data bytes would need a LEN of 256, which one byte cannot hold.
    send_command(CMD_EXCHANGE, 255, data.data());
    send_command(CMD_EXCHANGE, 496, data.data());  // would still fit the frame buffer
    EXPECT_TRUE(peer.receive(0, 100).empty());
}

TEST(FrameBuilder, AnswersCarryTheStatusInTheHeadSlot) {
    uint8_t out[FRAME_BUFFER_SIZE];
    const uint8_t atqa[] = {0x04, 0x00};
    ASSERT_EQ(6u, build_frame(0x00, 2, atqa, out));
    EXPECT_EQ(Bytes({0x02, 0x03, 0x00, 0x04, 0x00, 0xF8}), Bytes(out, out + 6));
    // A null data pointer is accepted when the count is 0.
    ASSERT_EQ(4u, build_frame(0x00, 0, nullptr, out));
    EXPECT_EQ(Bytes({0x02, 0x01, 0x00, 0xFE}), Bytes(out, out + 4));
}

TEST(FrameBuilder, RefusesDataThatLenCannotCount) {
    uint8_t out[FRAME_BUFFER_SIZE];
    // A frame starts with 02, so an AA still in the first place shows that the refusal came before
    // any writing.
    memset(out, 0xAA, sizeof out);
    static const uint8_t data[MAX_COMMAND_DATA + 1] = {};
    EXPECT_EQ(0u, build_frame(CMD_EXCHANGE, MAX_COMMAND_DATA + 1, data, out));
    EXPECT_EQ(0xAA, out[0]);  // nothing written
    // The largest accepted size returns the data plus four bytes: STX, LEN, head and CHK.
    EXPECT_EQ(MAX_COMMAND_DATA + 4, build_frame(CMD_EXCHANGE, MAX_COMMAND_DATA, data, out));
}

}  // namespace
