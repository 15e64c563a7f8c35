// Fault injection on answers.
#include "sim/faults.h"

#include "sim_test_support.h"

namespace {

// A complete frame: the last byte is the complement of the sum of those after the leading 02, here
// 03 + 00 + 04 + 00 = 07, giving F8.
const Bytes ANSWER = {0x02, 0x03, 0x00, 0x04, 0x00, 0xF8};

Bytes joined(const PlannedAnswer& plan) {
    Bytes all;
    for (const Piece& piece : plan.pieces) all.insert(all.end(), piece.bytes.begin(), piece.bytes.end());
    return all;
}

// One state serves all the calls, so the counting behind the "every nth" options runs on from
// answer to answer. A separate state for each would never reach the second.
std::vector<PlannedAnswer> plan_many(const FaultOptions& options, int count) {
    FaultState state{options, 0};
    std::vector<PlannedAnswer> plans;
    for (int i = 0; i < count; ++i) plans.push_back(plan_answer(state, ANSWER));
    return plans;
}

TEST(Faults, NoneSendTheAnswerWholeAtOnce) {
    for (const PlannedAnswer& plan : plan_many(FaultOptions{}, 3)) {
        ASSERT_EQ(1u, plan.pieces.size());
        EXPECT_EQ(0, plan.pieces[0].at_us);
        EXPECT_EQ(ANSWER, plan.pieces[0].bytes);
        EXPECT_EQ("", plan.note);
    }
}

TEST(Faults, CorruptEveryNthFlipsOnlyThatAnswersChk) {
    FaultOptions options;
    options.corrupt_every = 2;
    std::vector<PlannedAnswer> plans = plan_many(options, 4);
    for (int i = 0; i < 4; ++i) {
        Bytes sent = joined(plans[i]);
        ASSERT_EQ(ANSWER.size(), sent.size());
        EXPECT_EQ(Bytes(ANSWER.begin(), ANSWER.end() - 1), Bytes(sent.begin(), sent.end() - 1));
        // Index 1 and 3 are answers 2 and 4, the ones a setting of 2 must hit.
        EXPECT_EQ(i % 2 == 1, sent.back() != ANSWER.back()) << "answer " << i + 1;
    }
}

TEST(Faults, DropEveryNthSendsNothingAndWinsOverCorruption) {
    FaultOptions options;
    options.drop_every = 3;
    options.corrupt_every = 3;
    std::vector<PlannedAnswer> plans = plan_many(options, 6);
    // Both faults fall on answers 3 and 6; no piece at all shows that dropping came first.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(i % 3 == 2, plans[i].pieces.empty()) << "answer " << i + 1;
    EXPECT_EQ("dropped", plans[2].note);
}

TEST(Faults, NoiseComesFirstAndHoldsNoStx) {
    FaultOptions options;
    options.noise_every = 1;
    Bytes sent = joined(plan_many(options, 1)[0]);
    // Must hold before the subtraction below, which would otherwise step in front of the first
    // byte.
    ASSERT_GT(sent.size(), ANSWER.size());
    Bytes noise(sent.begin(), sent.end() - ANSWER.size());
    EXPECT_EQ(Bytes(sent.end() - ANSWER.size(), sent.end()), ANSWER);
    // 02 starts a frame, so noise containing it could be taken for the beginning of an answer.
    for (uint8_t b : noise) EXPECT_NE(0x02, b);
}

TEST(Faults, SplitSendsThreePiecesApartAfterTheLatency) {
    FaultOptions options;
    options.split_us = 20000;
    options.latency_us = 5000;
    PlannedAnswer plan = plan_many(options, 1)[0];
    ASSERT_EQ(3u, plan.pieces.size());
    EXPECT_EQ(Bytes({0x02, 0x03}), plan.pieces[0].bytes);
    EXPECT_EQ(Bytes({0x00, 0x04, 0x00}), plan.pieces[1].bytes);
    EXPECT_EQ(Bytes({0xF8}), plan.pieces[2].bytes);
    // The latency is added once and the gap before each later piece: 5000, 5000 + 20000, 5000 + 2
    // * 20000.
    EXPECT_EQ(5000, plan.pieces[0].at_us);
    EXPECT_EQ(25000, plan.pieces[1].at_us);
    EXPECT_EQ(45000, plan.pieces[2].at_us);
}

TEST(Faults, SplitKeepsNoiseWithTheFirstPiece) {
    FaultOptions options;
    options.split_us = 1000;
    options.noise_every = 1;
    PlannedAnswer plan = plan_many(options, 1)[0];
    ASSERT_EQ(3u, plan.pieces.size());
    // The cut is counted from the start of the answer, so three noise bytes make this piece five
    // long and leave the other cuts in place.
    EXPECT_EQ(Bytes({0xA5, 0x5A, 0xFF, 0x02, 0x03}), plan.pieces[0].bytes);
    EXPECT_EQ(Bytes({0xF8}), plan.pieces[2].bytes);
}

}  // namespace
