// The line's pace: answer bytes held until a line at the host's rate would deliver them.
#include "sim/pacing.h"

#include "sim_test_support.h"

namespace {

const Bytes SIX = {0x02, 0x03, 0x00, 0x04, 0x00, 0xF8};

// 10,000 baud: a byte takes 1000 us.
LinePacer paced(unsigned baud = 10000) {
    LinePacer pacer;
    pacer.paced = true;
    pacer.baud = baud;
    return pacer;
}

Bytes due_at(LinePacer& pacer, Micros now_us) {
    Bytes out;
    pacer_take_due(pacer, now_us, &out);
    return out;
}

// Times of whole runs are exact: no rounding error adds up over a long answer.
TEST(Pacing, ByteTakesTenBitTimes) {
    EXPECT_EQ(1041, line_time_us(9600, 1));
    EXPECT_EQ(6250, line_time_us(9600, 6));
    EXPECT_EQ(86, line_time_us(115200, 1));
    EXPECT_EQ(1000000, line_time_us(115200, 11520));
    EXPECT_EQ(0, line_time_us(0, 6));
}

// Each byte is written once the line has carried all of its ten bits.
TEST(Pacing, BytesComeOutOneByteTimeApart) {
    LinePacer pacer = paced();
    Bytes now;
    ASSERT_TRUE(pacer_put(pacer, SIX.data(), SIX.size(), 0, &now));
    EXPECT_TRUE(now.empty());
    EXPECT_EQ(1000, pacer_next_due_us(pacer));
    EXPECT_TRUE(due_at(pacer, 999).empty());
    EXPECT_EQ(Bytes({0x02}), due_at(pacer, 1000));
    EXPECT_EQ(Bytes({0x03, 0x00}), due_at(pacer, 3500));  // a late wake-up catches up
    EXPECT_EQ(4000, pacer_next_due_us(pacer));
    EXPECT_EQ(Bytes({0x04, 0x00, 0xF8}), due_at(pacer, 9000));
    EXPECT_EQ(-1, pacer_next_due_us(pacer));
    EXPECT_EQ(6000, pacer_idle_at(pacer, 0));
}

TEST(Pacing, AnswerHandedOverWhileTheLineIsBusyFollowsBackToBack) {
    LinePacer pacer = paced();
    Bytes now;
    pacer_put(pacer, SIX.data(), 2, 0, &now);
    pacer_put(pacer, SIX.data() + 2, 2, 500, &now);
    EXPECT_EQ(4000, pacer_idle_at(pacer, 500));
    EXPECT_EQ(Bytes({0x02, 0x03, 0x00}), due_at(pacer, 3000));
    EXPECT_EQ(Bytes({0x04}), due_at(pacer, 4000));
}

TEST(Pacing, IdleLineStartsAfreshAtTheNextAnswer) {
    LinePacer pacer = paced();
    Bytes now;
    pacer_put(pacer, SIX.data(), 1, 0, &now);
    due_at(pacer, 1000);
    EXPECT_EQ(7000, pacer_idle_at(pacer, 7000));
    pacer_put(pacer, SIX.data(), 1, 7000, &now);
    EXPECT_EQ(8000, pacer_next_due_us(pacer));
}

// A real device's UART keeps the pace: bytes go at once, and the pacer only keeps time.
TEST(Pacing, UnpacedLineWritesAtOnceAndKeepsTheLinesTime) {
    LinePacer pacer;
    pacer.baud = 100000;
    Bytes now;
    ASSERT_TRUE(pacer_put(pacer, SIX.data(), SIX.size(), 50, &now));
    EXPECT_EQ(SIX, now);
    EXPECT_EQ(-1, pacer_next_due_us(pacer));
    EXPECT_EQ(650, pacer_idle_at(pacer, 60));
    EXPECT_EQ(60, pacer_arrival_us(pacer, 60));  // a command byte was there when it was read
}

TEST(Pacing, BacklogHasALimit) {
    LinePacer pacer = paced();
    Bytes big(PACER_BACKLOG_MAX, 0x55), now;
    ASSERT_TRUE(pacer_put(pacer, big.data(), big.size(), 0, &now));
    EXPECT_FALSE(pacer_put(pacer, SIX.data(), 1, 0, &now));
    EXPECT_EQ((size_t)PACER_BACKLOG_MAX, pacer.queue.size());
}

// A late wake-up leaves bytes queued past their time; the next answer on the idle line
// sends them first and starts its own run from now.
TEST(Pacing, LeftoverOfALateWakeUpGoesBeforeTheNextAnswer) {
    LinePacer pacer = paced();
    Bytes now;
    pacer_put(pacer, SIX.data(), 2, 0, &now);
    pacer_put(pacer, SIX.data() + 2, 1, 5000, &now);
    EXPECT_EQ(Bytes({0x02, 0x03}), now);
    EXPECT_EQ(6000, pacer_next_due_us(pacer));
}

// The host's write reaches the pty at once: each byte counts as arrived when a line at the
// host's rate would have carried it, so REQA at 9600 is in after 4.2 ms.
TEST(Pacing, CommandBytesArriveAtTheHostsRate) {
    LinePacer pacer = paced(9600);
    Micros arrived = 0;
    for (int i = 0; i < 4; ++i) arrived = pacer_arrival_us(pacer, 1000);
    EXPECT_EQ(1000 + 4166, arrived);
    EXPECT_EQ(1000 + 5208, pacer_arrival_us(pacer, 2000));  // read later, still behind the others
    EXPECT_EQ(20000 + 1041, pacer_arrival_us(pacer, 20000));  // an idle line starts afresh
}

// A new rate set by the host applies to the bytes not yet through.
TEST(Pacing, NewRateTimesTheBytesStillQueued) {
    LinePacer pacer = paced();
    Bytes now;
    pacer_put(pacer, SIX.data(), SIX.size(), 0, &now);
    EXPECT_EQ(Bytes({0x02, 0x03}), due_at(pacer, 2000));
    pacer_set_baud(pacer, 5000);  // 2000 us a byte
    EXPECT_EQ(4000, pacer_next_due_us(pacer));
    EXPECT_EQ(10000, pacer_idle_at(pacer, 2000));
}

}  // namespace
