// Command frames in, answer frames out: the bad frames the host may send, and the
// receiver that cuts the line's bytes into frames.
#include "sim/receiver.h"

#include <random>

#include "sim_test_support.h"

namespace {

Bytes answer(Field& field, const Bytes& frame) { return answer_frame(field, frame.data(), frame.size()); }

TEST(Frames, ReqaIsAnsweredWithAtqaAsTheTesterExpects) {
    Field field = default_field();
    EXPECT_EQ(Bytes({0x02, 0x01, 0x21, 0xDD}), frame_of(CMD_REQA));
    // LEN counts the status and the two ATQA bytes, and CHK brings the sum from LEN on to FF: 03 +
    // 00 + 04 + 00 + F8. STX is not summed.
    EXPECT_EQ(Bytes({0x02, 0x03, 0x00, 0x04, 0x00, 0xF8}), answer(field, frame_of(CMD_REQA)));
}

struct BadFrame {
    const char* what;
    Bytes frame;
    uint8_t status;
};

void PrintTo(const BadFrame& c, std::ostream* os) { *os << c.what; }

class BadFrames : public ::testing::TestWithParam<BadFrame> {};

// LEN 1, the status, and the CHK that makes the three sum to FF.
Bytes status_answer(uint8_t status) { return {0x02, 0x01, status, static_cast<uint8_t>(0xFE - status)}; }

TEST_P(BadFrames, GetTheirStatusAnswer) {
    Field field = default_field();
    EXPECT_EQ(hex(status_answer(GetParam().status)), hex(answer(field, GetParam().frame))) << GetParam().what;
    // Several cases are requests that would wake the card if they were obeyed, so IDLE shows that
    // the checks come before the action.
    EXPECT_EQ(CARD_IDLE, field.cards[0].state) << "a refused command must not act";
}

// Flipping one bit of a right CHK changes the sum by one, so it can no longer be FF. The frame is
// taken by value and the caller's copy stays intact.
Bytes with_bad_checksum(Bytes frame) {
    frame.back() ^= 0x01;
    return frame;
}

// The length cases sit next to the valid size where they can: MF_AUTH takes 12 data bytes, so 11
// and 13 are refused, and MF_WRITE takes 17, a block number and 16 bytes of content. LEN 0 has a
// right CHK, so its length alone is at fault.
INSTANTIATE_TEST_SUITE_P(Frames, BadFrames, ::testing::Values(
    BadFrame{"bad CHK", with_bad_checksum(frame_of(CMD_REQA)), ST_BAD_CHECKSUM},
    BadFrame{"bad CHK on a long frame", with_bad_checksum(frame_of(CMD_EXCHANGE, Bytes(254, 0x02))), ST_BAD_CHECKSUM},
    BadFrame{"unknown code", frame_of(0x20), ST_UNKNOWN_COMMAND},
    BadFrame{"status byte as code", frame_of(0x00), ST_UNKNOWN_COMMAND},
    BadFrame{"LEN 0", {0x02, 0x00, 0xFF}, ST_WRONG_LENGTH},
    BadFrame{"REQA with data", frame_of(CMD_REQA, {0x00}), ST_WRONG_LENGTH},
    BadFrame{"WUPA with data", frame_of(CMD_WUPA, {0x52}), ST_WRONG_LENGTH},
    BadFrame{"HLTA with data", frame_of(CMD_HLTA, {0x50, 0x00}), ST_WRONG_LENGTH},
    BadFrame{"SELECT with data", frame_of(CMD_SELECT, {0x93}), ST_WRONG_LENGTH},
    BadFrame{"RATS with data", frame_of(CMD_RATS, {0xE0}), ST_WRONG_LENGTH},
    BadFrame{"MF_AUTH short", frame_of(CMD_MF_AUTH, Bytes(11, 0)), ST_WRONG_LENGTH},
    BadFrame{"MF_AUTH long", frame_of(CMD_MF_AUTH, Bytes(13, 0)), ST_WRONG_LENGTH},
    BadFrame{"MF_READ empty", frame_of(CMD_MF_READ), ST_WRONG_LENGTH},
    BadFrame{"MF_READ long", frame_of(CMD_MF_READ, {1, 2}), ST_WRONG_LENGTH},
    BadFrame{"MF_WRITE short", frame_of(CMD_MF_WRITE, Bytes(16, 0)), ST_WRONG_LENGTH},
    BadFrame{"MF_WRITE long", frame_of(CMD_MF_WRITE, Bytes(18, 0)), ST_WRONG_LENGTH},
    BadFrame{"REQ_SEL_AUTH_READ short", frame_of(CMD_REQ_SEL_AUTH_READ, Bytes(7, 0)), ST_WRONG_LENGTH},
    BadFrame{"REQB with data", frame_of(CMD_REQB, {0x00}), ST_WRONG_LENGTH},
    BadFrame{"WUPB with data", frame_of(CMD_WUPB, {0x00}), ST_WRONG_LENGTH},
    BadFrame{"ATTRIB short", frame_of(CMD_ATTRIB, Bytes(4, 0)), ST_WRONG_LENGTH},
    BadFrame{"HLTB long", frame_of(CMD_HLTB, Bytes(5, 0)), ST_WRONG_LENGTH},
    BadFrame{"DESELECT with data", frame_of(CMD_DESELECT, {0xC2}), ST_WRONG_LENGTH},
    BadFrame{"not a frame", {0x7F}, ST_WRONG_LENGTH},
    BadFrame{"LEN past the bytes", {0x02, 0x05, 0x21, 0xD8}, ST_WRONG_LENGTH}));

// Whatever the host sends, the answer is one well-formed frame and nothing breaks.
TEST(Frames, RandomFramesAlwaysGetAWellFormedAnswer) {
    // One field serves all the frames, so its state carries over and later commands meet cards in
    // many states.
    Field field = default_field();
    // The fixed seed gives the same frames on every run, so a failure can be repeated.
    std::mt19937 random(410);
    for (int i = 0; i < 20000; ++i) {
        // Two frames in three get a code from 21 to 61, to reach the command handlers more often;
        // the third may have any byte.
        uint8_t code = (i % 3 == 0) ? (uint8_t)random() : (uint8_t)(0x21 + random() % 0x41);
        Bytes data(random() % 24);
        for (uint8_t& b : data) b = (uint8_t)random();
        Bytes frame = frame_of(code, data);
        // The XOR value is 1 to 255 and not 0, so CHK is sure to change and every seventh frame is
        // bad.
        if (i % 7 == 0) frame.back() ^= (uint8_t)(1 + random() % 255);
        Bytes out = answer(field, frame);
        ASSERT_GE(out.size(), 4u);
        ASSERT_EQ(0x02, out[0]);
        // LEN leaves out three bytes: STX, itself and CHK.
        ASSERT_EQ(out.size(), out[1] + 3u);
        uint8_t sum = 0;  // LEN, payload and CHK
        for (size_t b = 1; b < out.size(); ++b) sum = (uint8_t)(sum + out[b]);
        ASSERT_EQ(0xFF, sum);
        // One card at most is ACTIVE, and it is the one addressed.
        int active = -1;
        for (size_t c = 0; c < field.cards.size(); ++c)
            if (field.cards[c].state == CARD_ACTIVE) {
                // A second ACTIVE card fails here, because active already holds the first one's
                // index.
                ASSERT_EQ(-1, active);
                active = (int)c;
            }
        // With no card ACTIVE both sides are -1, so a selection left behind by a card that fell
        // back fails too.
        ASSERT_EQ(active, field.selected);
    }
}

class Receiver : public ::testing::Test {
protected:
    FrameReceiver receiver;
    std::vector<Bytes> frames;
    // All bytes of one call share one arrival time, so gaps exist only between calls.
    void feed(const Bytes& bytes, int64_t at_us) {
        Bytes frame;
        for (uint8_t b : bytes)
            if (receiver_feed(receiver, b, at_us, &frame)) frames.push_back(frame);
    }
};

TEST_F(Receiver, DropsBytesBeforeStxAndSeparatesFrames) {
    // The stray 21 is the REQA code but has no STX before it. The 02 inside the MF_READ frame is
    // data and must not start a new frame.
    feed(join({{0x00, 0xFF, 0x21}, frame_of(CMD_REQA), frame_of(CMD_MF_READ, {0x02})}), 0);
    EXPECT_EQ((std::vector<Bytes>{frame_of(CMD_REQA), frame_of(CMD_MF_READ, {0x02})}), frames);
}

TEST_F(Receiver, TakesEveryLenUpTo255) {
    // With the code, 254 data bytes make LEN 255, and STX, LEN and CHK bring the frame to 258. The
    // data equals STX throughout, so only counting by LEN finds the end.
    Bytes longest = frame_of(CMD_EXCHANGE, Bytes(254, 0x02));
    ASSERT_EQ(258u, longest.size());
    feed(longest, 0);
    feed(frame_of(CMD_REQA), 0);
    EXPECT_EQ((std::vector<Bytes>{longest, frame_of(CMD_REQA)}), frames);
}

TEST_F(Receiver, JoinsAFrameWhoseGapsStayBelowTheIdleTime) {
    Bytes frame = frame_of(CMD_MF_READ, {0x04});
    feed({frame[0], frame[1]}, 0);
    feed({frame[2]}, RECEIVER_IDLE_US - 1);
    // The whole frame takes longer than the idle time, but each gap is one microsecond short of
    // it: the limit runs from the last byte, not from STX.
    feed({frame[3], frame[4]}, 2 * RECEIVER_IDLE_US - 2);
    EXPECT_EQ(std::vector<Bytes>{frame}, frames);
}

TEST_F(Receiver, DropsAPartialFrameAfterTheIdleTime) {
    // LEN 3 promises two more payload bytes and CHK, so the receiver is left waiting. The deadline
    // is the last byte's time, 0, plus the idle time, and expiry includes that very microsecond.
    feed({0x02, 0x03, 0x27}, 0);
    EXPECT_EQ(RECEIVER_IDLE_US, receiver_deadline(receiver));
    EXPECT_FALSE(receiver_expire(receiver, RECEIVER_IDLE_US - 1));
    EXPECT_TRUE(receiver_expire(receiver, RECEIVER_IDLE_US));
    EXPECT_EQ(-1, receiver_deadline(receiver));
    feed(frame_of(CMD_REQA), RECEIVER_IDLE_US);
    EXPECT_EQ(std::vector<Bytes>{frame_of(CMD_REQA)}, frames);
}

// Without an expire call, the next byte after the gap still starts afresh.
TEST_F(Receiver, ByteAfterTheIdleTimeIsLookedAtForStx) {
    // LEN FF makes this partial frame wait for over 250 more bytes. If it were kept, the REQA
    // frame would be swallowed as its payload.
    feed({0x02, 0xFF, 0x60}, 0);
    feed(frame_of(CMD_REQA), RECEIVER_IDLE_US + 1);
    EXPECT_EQ(std::vector<Bytes>{frame_of(CMD_REQA)}, frames);
}

}  // namespace
