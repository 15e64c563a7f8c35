// The line's pace: answer bytes held until a line at the host's rate would deliver them;
// no pace (written whole at once); and an adapter's latency timer behind the line.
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

// Every pace on a pty, one answer of six bytes handed over at 0 at 10,000 baud (a byte
// 1000 us), a timer of 16 ms: what is written, and when.
struct PaceCase {
    const char* name;
    Pace pace;
    bool pty;
    std::vector<std::pair<Micros, size_t>> writes;  // at, how many bytes (the rest of the six)
    Micros command_in_us;                          // a 4-byte command read at 0 is in at
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class Paces : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Paces, WriteTheAnswerWhenTheLineWouldHaveIt) {
    const PaceCase& c = GetParam();
    LinePacer pacer = line_pacer(c.pace, 16000, c.pty, 10000);
    Micros arrived = 0;
    for (int i = 0; i < 4; ++i) arrived = pacer_arrival_us(pacer, 0);
    EXPECT_EQ(c.command_in_us, arrived);
    Bytes written;
    ASSERT_TRUE(pacer_put(pacer, SIX.data(), SIX.size(), 0, &written));
    std::vector<std::pair<Micros, size_t>> writes;
    if (!written.empty()) writes.push_back({0, written.size()});
    // Wake up exactly when the pacer asks, as the loop does.
    for (Micros next; (next = pacer_next_due_us(pacer)) >= 0;) {
        Bytes now = due_at(pacer, next);
        ASSERT_FALSE(now.empty()) << "woken at " << next << " for nothing";
        writes.push_back({next, now.size()});
        written.insert(written.end(), now.begin(), now.end());
    }
    EXPECT_EQ(SIX, written);
    EXPECT_EQ(c.writes, writes);
}

INSTANTIATE_TEST_SUITE_P(Pacing, Paces, ::testing::Values(
    // Byte by byte at the rate; the command is in when its fourth byte would be.
    PaceCase{"line", PACE_LINE, true, {{1000, 1}, {2000, 1}, {3000, 1}, {4000, 1}, {5000, 1}, {6000, 1}}, 4000},
    // A USB CDC module: the answer whole at once, the command in when it is read.
    PaceCase{"none", PACE_NONE, true, {{0, 6}}, 0},
    // An adapter: the bytes come through at the rate, then wait for the timer started by
    // the first of them (1000 + 16000).
    PaceCase{"latency", PACE_LATENCY, true, {{17000, 6}}, 4000},
    // A device's own UART keeps the rate: none is line there; the adapter holds from now.
    PaceCase{"device_none", PACE_NONE, false, {{0, 6}}, 0},
    PaceCase{"device_latency", PACE_LATENCY, false, {{16000, 6}}, 0}),
    [](const ::testing::TestParamInfo<PaceCase>& param_info) { return param_info.param.name; });

// A full packet does not wait for the timer: at 1,000,000 baud (10 us a byte) the 62nd of
// 100 bytes is through at 620 us and goes with the 61 before it; the other 38 wait for
// the timer their first one started (630 + 16000).
TEST(Pacing, AdapterLetsAFullPacketGoAtOnce) {
    LinePacer pacer = line_pacer(PACE_LATENCY, 16000, true, 1000000);
    Bytes hundred(100, 0x55), now;
    ASSERT_TRUE(pacer_put(pacer, hundred.data(), hundred.size(), 0, &now));
    EXPECT_TRUE(due_at(pacer, 619).empty());
    EXPECT_EQ((size_t)ADAPTER_PACKET_BYTES, due_at(pacer, 620).size());
    EXPECT_EQ(630 + 16000, pacer_next_due_us(pacer));
    EXPECT_TRUE(due_at(pacer, 16000).empty());
    EXPECT_EQ(38u, due_at(pacer, 16630).size());
    EXPECT_EQ(-1, pacer_next_due_us(pacer));
}

// The timer runs from the first byte held, not the last: a byte that comes after it ran
// out starts the next hold. 2 ms a byte at 5000 baud, a 3 ms timer.
TEST(Pacing, AdapterTimerStartsAtTheFirstByteHeld) {
    LinePacer pacer = line_pacer(PACE_LATENCY, 3000, true, 5000);
    Bytes now;
    ASSERT_TRUE(pacer_put(pacer, SIX.data(), 3, 0, &now));  // through at 2000, 4000, 6000
    EXPECT_EQ(5000, pacer_next_due_us(pacer));  // the first through at 2000, 3 ms held
    EXPECT_TRUE(due_at(pacer, 4500).empty());    // two held since 2000
    EXPECT_EQ(5000, pacer_next_due_us(pacer));
    EXPECT_EQ(Bytes({0x02, 0x03}), due_at(pacer, 5000));
    // A late wake-up: the third byte came at 6000 and its own timer ran out at 9000.
    EXPECT_EQ(Bytes({0x00}), due_at(pacer, 12000));
}

// At the end, what the adapter holds and what the line has not carried go at once.
TEST(Pacing, DrainLetsGoOfEverything) {
    LinePacer pacer = line_pacer(PACE_LATENCY, 16000, true, 10000);
    Bytes now;
    ASSERT_TRUE(pacer_put(pacer, SIX.data(), SIX.size(), 0, &now));
    EXPECT_TRUE(due_at(pacer, 3000).empty());  // three held, three on the line
    Bytes all;
    pacer_drain(pacer, &all);
    EXPECT_EQ(SIX, all);
    EXPECT_EQ(-1, pacer_next_due_us(pacer));
}

}  // namespace
