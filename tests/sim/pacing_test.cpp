// The line's pace: answer bytes held until a line at the host's rate would deliver them.
#include "sim/pacing.h"

#include "sim_test_support.h"

namespace {

const Bytes SIX = {0x02, 0x03, 0x00, 0x04, 0x00, 0xF8};

LinePacer paced(double byte_us) {
    LinePacer pacer;
    pacer.paced = true;
    pacer.byte_us = byte_us;
    return pacer;
}

Bytes due_at(LinePacer& pacer, double now_us) {
    Bytes out;
    pacer_take_due(pacer, now_us, &out);
    return out;
}

TEST(Pacing, ByteTakesTenBitTimes) {
    EXPECT_DOUBLE_EQ(1e7 / 9600, byte_time_us(9600));
    EXPECT_NEAR(86.8, byte_time_us(115200), 0.1);
    EXPECT_EQ(0.0, byte_time_us(0));
}

// Each byte is written once the line has carried all of its ten bits.
TEST(Pacing, BytesComeOutOneByteTimeApart) {
    LinePacer pacer = paced(1000);
    Bytes now;
    ASSERT_TRUE(pacer_put(pacer, SIX.data(), SIX.size(), 0, &now));
    EXPECT_TRUE(now.empty());
    EXPECT_EQ(1000.0, pacer_next_due_us(pacer));
    EXPECT_TRUE(due_at(pacer, 999).empty());
    EXPECT_EQ(Bytes({0x02}), due_at(pacer, 1000));
    EXPECT_EQ(Bytes({0x03, 0x00}), due_at(pacer, 3500));  // a late wake-up catches up
    EXPECT_EQ(4000.0, pacer_next_due_us(pacer));
    EXPECT_EQ(Bytes({0x04, 0x00, 0xF8}), due_at(pacer, 9000));
    EXPECT_EQ(-1.0, pacer_next_due_us(pacer));
    EXPECT_EQ(6000.0, pacer.free_us);
}

TEST(Pacing, AnswerHandedOverWhileTheLineIsBusyFollowsBackToBack) {
    LinePacer pacer = paced(1000);
    Bytes now;
    pacer_put(pacer, SIX.data(), 2, 0, &now);
    pacer_put(pacer, SIX.data() + 2, 2, 500, &now);
    EXPECT_EQ(4000.0, pacer_idle_at(pacer, 500));
    EXPECT_EQ(Bytes({0x02, 0x03, 0x00}), due_at(pacer, 3000));
    EXPECT_EQ(Bytes({0x04}), due_at(pacer, 4000));
}

TEST(Pacing, IdleLineStartsAfreshAtTheNextAnswer) {
    LinePacer pacer = paced(1000);
    Bytes now;
    pacer_put(pacer, SIX.data(), 1, 0, &now);
    due_at(pacer, 1000);
    EXPECT_EQ(7000.0, pacer_idle_at(pacer, 7000));
    pacer_put(pacer, SIX.data(), 1, 7000, &now);
    EXPECT_EQ(8000.0, pacer_next_due_us(pacer));
}

// A real device's UART keeps the pace: bytes go at once, and the pacer only keeps time.
TEST(Pacing, UnpacedLineWritesAtOnceAndKeepsTheLinesTime) {
    LinePacer pacer;
    pacer.byte_us = 100;
    Bytes now;
    ASSERT_TRUE(pacer_put(pacer, SIX.data(), SIX.size(), 50, &now));
    EXPECT_EQ(SIX, now);
    EXPECT_EQ(-1.0, pacer_next_due_us(pacer));
    EXPECT_EQ(650.0, pacer_idle_at(pacer, 60));
}

TEST(Pacing, BacklogHasALimit) {
    LinePacer pacer = paced(1000);
    Bytes big(PACER_BACKLOG_MAX, 0x55), now;
    ASSERT_TRUE(pacer_put(pacer, big.data(), big.size(), 0, &now));
    EXPECT_FALSE(pacer_put(pacer, SIX.data(), 1, 0, &now));
    EXPECT_EQ((size_t)PACER_BACKLOG_MAX, pacer.queue.size());
}

}  // namespace
