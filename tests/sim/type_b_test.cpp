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

// A card in its session takes no part in a new round: REQB and WUPB find the others.
TEST(TypeB, ActiveCardKeepsItsSessionThroughANewRound) {
    Field field = field_from_deck(R"({"cards": [
        {"type": "B", "pupi": "10 00 00 01", "applications": [{"name": "A"}]},
        {"type": "B", "pupi": "20 00 00 02"}]})");
    run(field, CMD_REQB);
    ASSERT_EQ(ST_OK, run(field, CMD_ATTRIB, attrib_of({0x10, 0x00, 0x00, 0x01})).status);
    for (uint8_t code : {CMD_REQB, CMD_WUPB}) {
        Answer answer = run(field, code);
        ASSERT_EQ(ST_OK, answer.status);
        EXPECT_EQ(Bytes({0x20, 0x00, 0x00, 0x02}), Bytes(answer.data.begin(), answer.data.begin() + 4));
        EXPECT_EQ(CARD_ACTIVE, field.cards[0].state);
        EXPECT_EQ(0, field.selected);
        Answer selected = run(field, CMD_EXCHANGE, {0x00, 0xA4, 0x04, 0x0C, 0x01, 'A'});
        EXPECT_EQ(Bytes({0x90, 0x00}), selected.data);
    }
    card_leave(field, 1);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_REQB).status);
    EXPECT_EQ(CARD_ACTIVE, field.cards[0].state);
}

struct AttribCase {
    uint8_t protocol;  // the card's protocol byte
    uint8_t sent;      // the ISO14443-4 byte of the ATTRIB
    uint8_t status;
};

void PrintTo(const AttribCase& c, std::ostream* os) {
    *os << std::hex << "card " << (int)c.protocol << ", ATTRIB " << (int)c.sent;
}

class Attrib : public ::testing::TestWithParam<AttribCase> {};

// The byte's protocol type (its low four bits) must be one the card offered; a card
// asked for another stays silent and READY.
TEST_P(Attrib, TakesOnlyTheProtocolTypeTheCardOffered) {
    const AttribCase& c = GetParam();
    char json[120];
    snprintf(json, sizeof json, R"({"cards": [{"type": "B", "pupi": "3F 9A 52 E6", "protocol": "%02X"}]})",
             c.protocol);
    Field field = field_from_deck(json);
    run(field, CMD_REQB);
    EXPECT_EQ(c.status, run(field, CMD_ATTRIB, join({PUPI, {c.sent}})).status);
    EXPECT_EQ(c.status == ST_OK ? CARD_ACTIVE : CARD_READY, field.cards[0].state);
    EXPECT_EQ(c.status == ST_OK, field.cards[0].protocol_on);
}

INSTANTIATE_TEST_SUITE_P(TypeB, Attrib, ::testing::Values(
    AttribCase{0x81, 0x81, ST_OK},
    AttribCase{0x81, 0x51, ST_OK},  // the frame size is the module's to choose
    AttribCase{0x81, 0x80, ST_NO_CARD},
    AttribCase{0x81, 0x83, ST_NO_CARD},
    AttribCase{0x81, 0x00, ST_NO_CARD},
    AttribCase{0x71, 0x71, ST_OK},
    AttribCase{0x80, 0x81, ST_NO_CARD}));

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
