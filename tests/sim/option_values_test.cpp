// Numbers from the command line and scripts: read strictly, refused out of range.
#include "sim/option_values.h"

#include "sim_test_support.h"

namespace {

struct AmountCase {
    const char* text;
    bool taken;
    Micros us;  // when taken
};

void PrintTo(const AmountCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class DelayAmounts : public ::testing::TestWithParam<AmountCase> {};

TEST_P(DelayAmounts, InMilliseconds) {
    const AmountCase& c = GetParam();
    // Starts at a value no accepted text yields, so a parser that returns true without storing a
    // result is caught.
    Micros us = -1;
    EXPECT_EQ(c.taken, parse_amount(c.text, DELAY_MS, &us));
    if (c.taken) {
        EXPECT_EQ(c.us, us);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, DelayAmounts, ::testing::Values(
    AmountCase{"0", true, 0}, AmountCase{"5", true, 5000}, AmountCase{"2.5", true, 2500},
    AmountCase{".25", true, 250}, AmountCase{"7.", true, 7000}, AmountCase{"0.0004", true, 0},
    AmountCase{"0.0005", true, 1}, AmountCase{"60000", true, 60000000},
    AmountCase{"60000.001", false, 0}, AmountCase{"60001", false, 0}, AmountCase{"1e300", false, 0},
    AmountCase{"99999999999999999999999", false, 0}, AmountCase{"inf", false, 0}, AmountCase{"nan", false, 0},
    AmountCase{"-1", false, 0}, AmountCase{"+1", false, 0}, AmountCase{"0x10", false, 0},
    AmountCase{"abc", false, 0}, AmountCase{"", false, 0}, AmountCase{".", false, 0},
    AmountCase{"1.2.3", false, 0}, AmountCase{" 1", false, 0}));

TEST(OptionValues, FloodNeedsMoreThanZeroSeconds) {
    Micros us = -1;
    // Zero is excluded here, unlike in DELAY_MS, while the upper limit of 86400 is itself
    // accepted.
    EXPECT_FALSE(parse_amount("0", FLOOD_S, &us));
    EXPECT_TRUE(parse_amount("0.5", FLOOD_S, &us));
    EXPECT_EQ(500000, us);
    EXPECT_TRUE(parse_amount("86400", FLOOD_S, &us));
    EXPECT_FALSE(parse_amount("86401", FLOOD_S, &us));
    EXPECT_FALSE(parse_amount("1e300", FLOOD_S, &us));
}

TEST(OptionValues, WholeNumbersHaveDigitsOnlyAndARange) {
    uint64_t n = 0;
    EXPECT_TRUE(parse_whole("1", EVERY_N, &n));
    EXPECT_EQ(1u, n);
    EXPECT_TRUE(parse_whole("4294967295", EVERY_N, &n));
    EXPECT_EQ(4294967295u, n);
    // 4294967296 is one past the 32-bit maximum, and the twenty nines exceed even 64 bits, so
    // overflow must be refused, not wrapped. "1.0" and "1e3" are whole in value but contain more
    // than digits.
    for (const char* bad : {"0", "4294967296", "99999999999999999999", "1.0", "1e3", "-1", "abc", "", "2 "})
        EXPECT_FALSE(parse_whole(bad, EVERY_N, &n)) << bad;
}

TEST(OptionValues, AcceptedSaysWhatIsTakenInWords) {
    // The wording follows the range: a lower limit that is itself accepted reads "from 0 to", an
    // excluded one "more than 0, up to".
    EXPECT_EQ("a whole number, 1 or more, up to 4294967295", accepted(EVERY_N));
    EXPECT_EQ("milliseconds, a number from 0 to 60000", accepted(DELAY_MS));
    EXPECT_EQ("seconds, a number more than 0, up to 86400", accepted(FLOOD_S));
}

// A bare "latency" means 16 ms; a number after the colon replaces it, above 0 and up to 255 ms, so
// "latency:0.5" holds for 500 microseconds. Names are case-sensitive, and only "latency" takes a
// value.
TEST(OptionValues, PaceIsANameAndTheAdaptersTimer) {
    const struct {
        const char* text;
        bool taken;
        Pace pace;
        Micros hold_us;
    } cases[] = {
        {"line", true, PACE_LINE, 0},          {"none", true, PACE_NONE, 0},
        {"latency", true, PACE_LATENCY, 16000}, {"latency:2", true, PACE_LATENCY, 2000},
        {"latency:0.5", true, PACE_LATENCY, 500}, {"latency:255", true, PACE_LATENCY, 255000},
        {"latency:0", false, PACE_LINE, 0},    {"latency:256", false, PACE_LINE, 0},
        {"latency:", false, PACE_LINE, 0},     {"latency:-1", false, PACE_LINE, 0},
        {"latency16", false, PACE_LINE, 0},    {"Line", false, PACE_LINE, 0},
        {"", false, PACE_LINE, 0},             {"none:5", false, PACE_LINE, 0},
    };
    for (const auto& c : cases) {
        Pace pace = PACE_LINE;
        Micros hold_us = 0;
        std::string error;
        ASSERT_EQ(c.taken, parse_pace(c.text, &pace, &hold_us, &error)) << c.text;
        if (c.taken) {
            EXPECT_EQ(c.pace, pace) << c.text;
            // The hold time is compared for this pace alone; for the others the table's 0 is just
            // a filler.
            if (c.pace == PACE_LATENCY) {
                EXPECT_EQ(c.hold_us, hold_us) << c.text;
            }
        } else {
            // The message quotes the whole argument, not just the part after the colon; empty text
            // appears as ''.
            EXPECT_NE(std::string::npos, error.find(std::string("not '") + c.text + "'")) << error;
        }
    }
    std::string error;
    Pace pace;
    Micros hold_us;
    // The result is ignored because the loop above covers refusals; this call checks the full
    // wording of the message.
    parse_pace("latency:300", &pace, &hold_us, &error);
    EXPECT_EQ("latency:MS takes milliseconds, a number more than 0, up to 255; not 'latency:300'", error);
}

}  // namespace
