// Type A activation: the ISO/IEC 14443-3 state model and the anticollision rule.
#include "sim/type_a.h"

#include "sim/field.h"
#include "sim_test_support.h"

namespace {

const char ONE_CARD[] = R"({"cards": [{"type": "A", "uid": "11 22 33 44", "mifare": {}}]})";

struct RequestCase {
    CardState before;
    bool in_field;
    uint8_t code;
    uint8_t status;
    CardState after;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << (c.code == CMD_WUPA ? "WUPA" : "REQA") << " on " << card_state_name(c.before)
        << (c.in_field ? "" : " out of the field");
}

class Request : public ::testing::TestWithParam<RequestCase> {};

TEST_P(Request, WakesTheStatesItShould) {
    const RequestCase& c = GetParam();
    Field field = field_from_deck(ONE_CARD);
    field.cards[0].state = c.before;
    field.cards[0].in_field = c.in_field;
    Answer answer = run(field, c.code);
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ(c.after, field.cards[0].state);
    EXPECT_EQ(c.status == ST_OK ? Bytes({0x04, 0x00}) : Bytes{}, answer.data);
}

INSTANTIATE_TEST_SUITE_P(TypeA, Request, ::testing::Values(
    RequestCase{CARD_IDLE, true, CMD_REQA, ST_OK, CARD_READY},
    RequestCase{CARD_HALT, true, CMD_REQA, ST_NO_CARD, CARD_HALT},
    RequestCase{CARD_IDLE, true, CMD_WUPA, ST_OK, CARD_READY},
    RequestCase{CARD_HALT, true, CMD_WUPA, ST_OK, CARD_READY},
    RequestCase{CARD_READY, true, CMD_REQA, ST_OK, CARD_READY},   // asked again, answers again
    RequestCase{CARD_IDLE, false, CMD_REQA, ST_NO_CARD, CARD_IDLE},
    RequestCase{CARD_IDLE, false, CMD_WUPA, ST_NO_CARD, CARD_IDLE}));

TEST(TypeA, SelectAnswersSakUidAndIso4ByteOfTheResolvedCard) {
    Field field = default_field();
    ASSERT_EQ(ST_OK, run(field, CMD_REQA).status);
    Answer answer = run(field, CMD_SELECT);
    ASSERT_EQ(ST_OK, answer.status);
    EXPECT_EQ(join({{0x28}, UID_PAYMENT, {0x01}}), answer.data);
    EXPECT_EQ(CARD_ACTIVE, field.cards[0].state);
    EXPECT_EQ(CARD_READY, field.cards[1].state);  // lost anticollision, still READY
    EXPECT_EQ(0, field.selected);
}

TEST(TypeA, SelectOfACardWithoutIso4LayerGivesIso4ByteZero) {
    Field field = default_field();
    card_leave(field, 0);
    run(field, CMD_REQA);
    Answer answer = run(field, CMD_SELECT);
    EXPECT_EQ(join({{0x08}, UID_CLASSIC, {0x00}}), answer.data);
}

TEST(TypeA, SelectWithoutReadyCardFails) {
    Field field = default_field();
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_SELECT).status);
    run(field, CMD_REQA);
    for (int card = 0; card < 3; ++card) ASSERT_EQ(ST_OK, run(field, CMD_SELECT).status);
    // Each SELECT sends the previously active card back to IDLE: none is READY now.
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_SELECT).status);
}

// The READY cards hear the HLTA meant for the selected one and fall back, so the next
// card needs a new request.
TEST(TypeA, HltaSendsTheReadyCardsBack) {
    Field field = default_field();
    run(field, CMD_REQA);
    run(field, CMD_SELECT);
    EXPECT_EQ(ST_OK, run(field, CMD_HLTA).status);
    EXPECT_EQ(CARD_IDLE, field.cards[1].state);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_SELECT).status);
    run(field, CMD_REQA);
    Answer selected = run(field, CMD_SELECT);
    EXPECT_EQ(UID_CLASSIC, Bytes(selected.data.begin() + 1, selected.data.begin() + 5));
}

struct AnticollisionCase {
    Bytes first, second;  // first is resolved before second
};

void PrintTo(const AnticollisionCase& c, std::ostream* os) {
    *os << hex(c.first) << " before " << hex(c.second);
}

class Anticollision : public ::testing::TestWithParam<AnticollisionCase> {};

// Bits go out UID0 first, least significant bit first; the reader takes 0 on a collision.
TEST_P(Anticollision, ResolvesTheZeroBranchInTransmissionOrder) {
    const AnticollisionCase& c = GetParam();
    EXPECT_TRUE(anticollision_precedes(c.first.data(), c.second.data()));
    EXPECT_FALSE(anticollision_precedes(c.second.data(), c.first.data()));
}

INSTANTIATE_TEST_SUITE_P(TypeA, Anticollision, ::testing::Values(
    // Bit 0 of UID0 collides first: 02 has 0 there, so it wins over the smaller 01.
    AnticollisionCase{{0x02, 0x00, 0x00, 0x00}, {0x01, 0x00, 0x00, 0x00}},
    // 80 differs from 00 only in bit 7: 00 wins.
    AnticollisionCase{{0x00, 0xFF, 0xFF, 0xFF}, {0x80, 0x00, 0x00, 0x00}},
    // Equal UID0: UID1 decides, again from its bit 0.
    AnticollisionCase{{0x55, 0x10, 0x00, 0x00}, {0x55, 0x01, 0x00, 0x00}},
    // The default deck's order, which is not their numeric order.
    AnticollisionCase{{0xA4, 0x3B, 0x1C, 0x72}, {0x5E, 0x82, 0xD9, 0x10}},
    AnticollisionCase{{0x5E, 0x82, 0xD9, 0x10}, {0xC7, 0x19, 0x6F, 0x2B}}));

TEST(TypeA, SameUidDoesNotPrecedeItself) {
    EXPECT_FALSE(anticollision_precedes(UID_CLASSIC.data(), UID_CLASSIC.data()));
}

TEST(TypeA, SelectFollowsTheRuleWhateverTheDeckOrder) {
    Field field = field_from_deck(R"({"cards": [
        {"type": "A", "uid": "01 00 00 00"}, {"type": "A", "uid": "03 00 00 00"},
        {"type": "A", "uid": "02 00 00 00"}]})");
    run(field, CMD_REQA);
    EXPECT_EQ(join({{0x00}, {0x02, 0x00, 0x00, 0x00}, {0x00}}), run(field, CMD_SELECT).data);
}

TEST(TypeA, HaltedCardAnswersOnlyWupa) {
    Field field = field_from_deck(ONE_CARD);
    run(field, CMD_REQA);
    run(field, CMD_SELECT);
    EXPECT_EQ(ST_OK, run(field, CMD_HLTA).status);
    EXPECT_EQ(CARD_HALT, field.cards[0].state);
    EXPECT_EQ(-1, field.selected);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_REQA).status);
    EXPECT_EQ(ST_OK, run(field, CMD_WUPA).status);
}

// With no card ACTIVE nothing answers, and a READY card falls back where it came from.
TEST(TypeA, HltaWithoutActiveCardFailsAndEndsTheReadyState) {
    Field field = field_from_deck(ONE_CARD);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_HLTA).status);
    for (CardState from : {CARD_IDLE, CARD_HALT}) {
        field.cards[0].state = from;
        ASSERT_EQ(ST_OK, run(field, CMD_WUPA).status);
        EXPECT_EQ(ST_NO_CARD, run(field, CMD_HLTA).status);  // READY is not ACTIVE
        EXPECT_EQ(from, field.cards[0].state) << "woken from " << card_state_name(from);
        EXPECT_EQ(ST_NO_CARD, run(field, CMD_SELECT).status);
    }
}

// In the ISO/IEC 14443-4 layer HLTA is no valid block: the card ignores it and its
// session goes on.
TEST(TypeA, HltaInTheIso4LayerIsIgnored) {
    Field field = default_field();
    run(field, CMD_REQA);
    run(field, CMD_SELECT);
    ASSERT_EQ(ST_OK, run(field, CMD_RATS).status);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_HLTA).status);
    EXPECT_EQ(CARD_ACTIVE, field.cards[0].state);
    EXPECT_EQ(0, field.selected);
    EXPECT_EQ(ST_OK, run(field, CMD_EXCHANGE, {0x00, 0xA4, 0x04, 0x00, 0x01, 0x41}).status);
    EXPECT_EQ(ST_OK, run(field, CMD_DESELECT).status);
}

// A card woken from HALT goes back to HALT, not IDLE, when its activation is broken off.
TEST(TypeA, CardWokenFromHaltFallsBackToHalt) {
    Field field = field_from_deck(ONE_CARD);
    run(field, CMD_REQA);
    run(field, CMD_SELECT);
    run(field, CMD_HLTA);
    run(field, CMD_WUPA);
    run(field, CMD_SELECT);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_REQA).status);
    EXPECT_EQ(CARD_HALT, field.cards[0].state);
}

// The tester's anti-collision test: REQA, SELECT, HLTA until REQA finds nothing.
static std::vector<Bytes> anticollision_pass(Field& field) {
    std::vector<Bytes> found;
    for (int step = 0; step < 10 && run(field, CMD_REQA).status == ST_OK; ++step) {
        Answer selected = run(field, CMD_SELECT);
        if (selected.status != ST_OK) break;
        found.push_back(Bytes(selected.data.begin() + 1, selected.data.begin() + 5));
        EXPECT_EQ(ST_OK, run(field, CMD_HLTA).status);
    }
    return found;
}

TEST(TypeA, TesterLoopFindsEachCardOnceThenNothing) {
    Field field = default_field();
    EXPECT_EQ((std::vector<Bytes>{UID_PAYMENT, UID_CLASSIC, UID_ISO4}), anticollision_pass(field));
    EXPECT_TRUE(anticollision_pass(field).empty());
    EXPECT_EQ(CARD_IDLE, field.cards[3].state);  // the Type B card hears none of it
}

TEST(TypeA, CardThatReentersIsFoundAgainAlone) {
    Field field = default_field();
    anticollision_pass(field);
    run_field_command(field, FieldCommand{FC_REENTER, 2});
    EXPECT_EQ(std::vector<Bytes>{UID_CLASSIC}, anticollision_pass(field));
}

TEST(TypeA, RatsAnswersAtsOnceOnIso4CardsOnly) {
    Field field = default_field();
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_RATS).status);
    run(field, CMD_REQA);
    run(field, CMD_SELECT);
    Answer ats = run(field, CMD_RATS);
    EXPECT_EQ(ST_OK, ats.status);
    EXPECT_EQ(Bytes({0x06, 0x75, 0x77, 0x81, 0x02, 0x80}), ats.data);
    EXPECT_EQ(ST_WRONG_STATE, run(field, CMD_RATS).status);

    card_leave(field, 0);
    run(field, CMD_REQA);
    run(field, CMD_SELECT);  // the plain MIFARE card
    EXPECT_EQ(ST_WRONG_STATE, run(field, CMD_RATS).status);
}

// S(DESELECT) belongs to the ISO/IEC 14443-4 layer: a card without it started ignores
// it and stays in its session.
TEST(TypeA, DeselectBeforeRatsIsIgnored) {
    Field field = default_field();
    run(field, CMD_REQA);
    run(field, CMD_SELECT);
    ASSERT_EQ(ST_OK, run(field, CMD_MF_AUTH, auth_data(START_KEY, 4, UID_PAYMENT)).status);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_DESELECT).status);
    EXPECT_EQ(CARD_ACTIVE, field.cards[0].state);
    EXPECT_EQ(ST_OK, run(field, CMD_MF_READ, {4}).status);
    EXPECT_EQ(ST_OK, run(field, CMD_RATS).status);
}

TEST(TypeA, DeselectHaltsTheActiveCard) {
    Field field = default_field();
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_DESELECT).status);
    run(field, CMD_REQA);
    run(field, CMD_SELECT);
    run(field, CMD_RATS);
    EXPECT_EQ(ST_OK, run(field, CMD_DESELECT).status);
    EXPECT_EQ(CARD_HALT, field.cards[0].state);
    EXPECT_FALSE(field.cards[0].protocol_on);
    EXPECT_EQ(-1, field.selected);
}

}  // namespace
