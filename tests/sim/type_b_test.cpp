// Type B activation: REQB, WUPB, ATTRIB, HLTB.
#include "sim/type_b.h"

#include "sim_test_support.h"

namespace {

Bytes attrib_of(const Bytes& pupi) { return join({pupi, {0x81}}); }

TEST(TypeB, RequestAnswersPupiBitRateAndIso4Byte) {
    Field field = default_field();
    Answer answer = run(field, CMD_REQB);
    ASSERT_EQ(ST_OK, answer.status);
    EXPECT_EQ(join({PUPI, {0x00, 0x81}}), answer.data);
    EXPECT_EQ(CARD_READY, field.cards[3].state);
    EXPECT_EQ(CARD_IDLE, field.cards[0].state);  // Type A cards do not hear it
}

TEST(TypeB, AttribActivatesTheCardWithThatPupiOnly) {
    Field field = default_field();
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_ATTRIB, attrib_of(PUPI)).status);  // not READY yet
    run(field, CMD_REQB);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_ATTRIB, attrib_of({0x3F, 0x9A, 0x52, 0xE7})).status);
    EXPECT_EQ(ST_OK, run(field, CMD_ATTRIB, attrib_of(PUPI)).status);
    EXPECT_EQ(CARD_ACTIVE, field.cards[3].state);
    EXPECT_TRUE(field.cards[3].protocol_on);
    EXPECT_EQ(3, field.selected);
}

TEST(TypeB, HltbHaltsAndOnlyWupbWakesAgain) {
    Field field = default_field();
    run(field, CMD_REQB);
    run(field, CMD_ATTRIB, attrib_of(PUPI));
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_HLTB, {0x00, 0x00, 0x00, 0x00}).status);
    EXPECT_EQ(ST_OK, run(field, CMD_HLTB, PUPI).status);
    EXPECT_EQ(CARD_HALT, field.cards[3].state);
    EXPECT_EQ(-1, field.selected);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_HLTB, PUPI).status);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_REQB).status);
    EXPECT_EQ(ST_OK, run(field, CMD_WUPB).status);
    EXPECT_EQ(ST_OK, run(field, CMD_HLTB, PUPI).status);  // READY halts as well
}

TEST(TypeB, SeveralCardsAnswerWithTheLowestPupi) {
    Field field = field_from_deck(R"({"cards": [
        {"type": "B", "pupi": "90 00 00 01", "protocol": "71"},
        {"type": "B", "pupi": "10 00 00 02", "bit_rate": "77"}]})");
    Answer answer = run(field, CMD_REQB);
    EXPECT_EQ(Bytes({0x10, 0x00, 0x00, 0x02, 0x77, 0x81}), answer.data);
    EXPECT_EQ(ST_OK, run(field, CMD_ATTRIB, attrib_of({0x90, 0x00, 0x00, 0x01})).status);
    EXPECT_EQ(CARD_READY, field.cards[1].state);
}

// One card is addressed at a time: activating a Type B card ends a Type A activation.
TEST(TypeB, AttribEndsTheActiveTypeACardsActivation) {
    Field field = default_field();
    run(field, CMD_REQA);
    run(field, CMD_SELECT);
    run(field, CMD_REQB);
    EXPECT_EQ(0, field.selected);
    run(field, CMD_ATTRIB, attrib_of(PUPI));
    EXPECT_EQ(CARD_IDLE, field.cards[0].state);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_HLTA).status);
    EXPECT_EQ(ST_OK, run(field, CMD_DESELECT).status);
    EXPECT_EQ(CARD_HALT, field.cards[3].state);
}

}  // namespace
