// Type A activation: the ISO/IEC 14443-3 state model and the anticollision rule.
#include "sim/type_a.h"

#include "sim/field.h"
#include "sim_test_support.h"

namespace {

const char ONE_CARD[] = R"({"cards": [{"type": "A", "uid": "11 22 33 44", "mifare": {}}]})";

struct RequestCase {
    CardState before;
    bool from_halt;  // a READY or ACTIVE card woken from HALT
    bool in_field;
    uint8_t code;
    int profile;  // a ModuleProfile, or -1 for the cards' own ISO/IEC 14443-3 rules
    uint8_t status;
    CardState after;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << (c.code == CMD_WUPA ? "WUPA" : "REQA") << " on " << card_state_name(c.before)
        << (c.from_halt ? " (woken from HALT)" : "") << (c.in_field ? "" : " out of the field")
        << (c.profile >= 0 ? std::string(" --module ") + MODULE_PROFILES[c.profile].name : "");
}

class Request : public ::testing::TestWithParam<RequestCase> {};

TEST_P(Request, WakesTheStatesItShould) {
    const RequestCase& c = GetParam();
    Field field = field_from_deck(ONE_CARD);
    if (c.profile >= 0) add_profile(field.rules, (ModuleProfile)c.profile);
    field.cards[0].state = c.before;
    field.cards[0].from_halt = c.from_halt;
    field.cards[0].in_field = c.in_field;
    if (c.before == CARD_ACTIVE) field.selected = 0;
    Answer answer = run(field, c.code);
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ(c.after, field.cards[0].state);
    EXPECT_EQ(c.status == ST_OK ? Bytes({0x04, 0x00}) : Bytes{}, answer.data);
}

INSTANTIATE_TEST_SUITE_P(TypeA, Request, ::testing::Values(
    RequestCase{CARD_IDLE, false, true, CMD_REQA, -1, ST_OK, CARD_READY},
    RequestCase{CARD_HALT, false, true, CMD_REQA, -1, ST_NO_CARD, CARD_HALT},
    RequestCase{CARD_IDLE, false, true, CMD_WUPA, -1, ST_OK, CARD_READY},
    RequestCase{CARD_HALT, false, true, CMD_WUPA, -1, ST_OK, CARD_READY},
    // A card already awake takes a request as an unexpected frame: it falls back, silent.
    RequestCase{CARD_READY, false, true, CMD_REQA, -1, ST_NO_CARD, CARD_IDLE},
    RequestCase{CARD_ACTIVE, false, true, CMD_REQA, -1, ST_NO_CARD, CARD_IDLE},
    RequestCase{CARD_READY, false, true, CMD_WUPA, -1, ST_NO_CARD, CARD_IDLE},
    RequestCase{CARD_ACTIVE, true, true, CMD_WUPA, -1, ST_NO_CARD, CARD_HALT},
    RequestCase{CARD_READY, true, true, CMD_REQA, -1, ST_NO_CARD, CARD_HALT},
    // A lax module's cards answer as if they were IDLE; a halted one stays out of a REQA.
    RequestCase{CARD_READY, false, true, CMD_REQA, MODULE_LAX, ST_OK, CARD_READY},
    RequestCase{CARD_ACTIVE, false, true, CMD_REQA, MODULE_LAX, ST_OK, CARD_READY},
    RequestCase{CARD_ACTIVE, true, true, CMD_REQA, MODULE_LAX, ST_NO_CARD, CARD_HALT},
    RequestCase{CARD_ACTIVE, true, true, CMD_WUPA, MODULE_LAX, ST_OK, CARD_READY},
    // A retrying module sends the request again: the card that fell back answers that one.
    RequestCase{CARD_ACTIVE, false, true, CMD_REQA, MODULE_RETRY, ST_OK, CARD_READY},
    RequestCase{CARD_READY, true, true, CMD_WUPA, MODULE_RETRY, ST_OK, CARD_READY},
    RequestCase{CARD_READY, true, true, CMD_REQA, MODULE_RETRY, ST_NO_CARD, CARD_HALT},
    RequestCase{CARD_HALT, false, true, CMD_REQA, MODULE_RETRY, ST_NO_CARD, CARD_HALT},
    RequestCase{CARD_IDLE, false, false, CMD_REQA, -1, ST_NO_CARD, CARD_IDLE},
    RequestCase{CARD_IDLE, false, false, CMD_WUPA, -1, ST_NO_CARD, CARD_IDLE}));

// REQA three times: a card that answered is READY and takes the next one as unexpected.
TEST(TypeA, RepeatedRequestsAlternateOnRealCards) {
    struct {
        int profile;
        std::vector<uint8_t> statuses;
    } cases[] = {{-1, {ST_OK, ST_NO_CARD, ST_OK}}, {MODULE_LAX, {ST_OK, ST_OK, ST_OK}},
                 {MODULE_RETRY, {ST_OK, ST_OK, ST_OK}}};
    for (const auto& c : cases) {
        Field field = default_field();
        if (c.profile >= 0) add_profile(field.rules, (ModuleProfile)c.profile);
        std::vector<uint8_t> statuses;
        for (int i = 0; i < 3; ++i) statuses.push_back(run(field, CMD_REQA).status);
        EXPECT_EQ(c.statuses, statuses) << "profile " << c.profile;
    }
}

// The cards that lose a SELECT fall back at once by default; a card (or a module profile)
// may keep them READY, and they are then selected one after the other.
TEST(TypeA, SelectAnswersSakUidAndIso4ByteOfTheResolvedCard) {
    for (bool stays : {false, true}) {
        Field field = default_field();
        field.cards[1].stays_ready = stays;
        ASSERT_EQ(ST_OK, run(field, CMD_REQA).status);
        Answer answer = run(field, CMD_SELECT);
        ASSERT_EQ(ST_OK, answer.status);
        EXPECT_EQ(join({{0x28}, UID_PAYMENT, {0x01}}), answer.data);
        EXPECT_EQ(CARD_ACTIVE, field.cards[0].state);
        EXPECT_EQ(stays ? CARD_READY : CARD_IDLE, field.cards[1].state);
        EXPECT_EQ(CARD_IDLE, field.cards[2].state);
        EXPECT_EQ(0, field.selected);
    }
}

TEST(TypeA, CardsThatLoseFallBackToHaltWhenWokenFromIt) {
    Field field = default_field();
    for (Card& card : field.cards) card.state = CARD_HALT;
    ASSERT_EQ(ST_OK, run(field, CMD_WUPA).status);
    ASSERT_EQ(ST_OK, run(field, CMD_SELECT).status);
    EXPECT_EQ(CARD_HALT, field.cards[1].state);
    EXPECT_EQ(CARD_HALT, field.cards[2].state);
}

// Staying READY lasts until the next frame not meant for them: another SELECT takes the
// next of them; anything else sends them back.
TEST(TypeA, ReadyLosersLastUntilAFrameNotForThem) {
    struct {
        int profile;
        bool in_deck;
    } kinds[] = {{MODULE_STAY_READY, false}, {-1, true}, {MODULE_LAX, false}};
    for (const auto& kind : kinds) {
        Field field = default_field();
        if (kind.profile >= 0) add_profile(field.rules, (ModuleProfile)kind.profile);
        for (Card& card : field.cards) card.stays_ready = kind.in_deck;
        run(field, CMD_REQA);
        std::vector<Bytes> selected;
        for (Answer a; (a = run(field, CMD_SELECT)).status == ST_OK && selected.size() < 5;)
            selected.push_back(Bytes(a.data.begin() + 1, a.data.begin() + 5));
        EXPECT_EQ((std::vector<Bytes>{UID_PAYMENT, UID_CLASSIC, UID_ISO4}), selected) << kind.profile;
        if (kind.profile == MODULE_LAX) continue;  // the old rules: READY cards wait for SELECT
        for (uint8_t code : {CMD_RATS, CMD_MF_READ, CMD_EXCHANGE, CMD_HLTA}) {  // HLTA halts card 0: last
            Bytes data = code == CMD_MF_READ ? Bytes{4} : code == CMD_EXCHANGE ? Bytes{0x00, 0xA4, 0x04, 0x00} : Bytes{};
            run(field, CMD_REQA);  // every card at rest: the awake ones fall back,
            run(field, CMD_HLTA);  // the ones it woke too
            ASSERT_EQ(ST_OK, run(field, CMD_REQA).status);
            ASSERT_EQ(ST_OK, run(field, CMD_SELECT).status);
            ASSERT_EQ(CARD_READY, field.cards[1].state) << "before command " << (int)code << " profile " << kind.profile;
            run(field, code, data);
            EXPECT_EQ(CARD_IDLE, field.cards[1].state) << "after command " << (int)code;
        }
    }
}

TEST(TypeA, SelectOfACardWithoutIso4LayerGivesIso4ByteZero) {
    Field field = default_field();
    card_leave(field, 0);
    run(field, CMD_REQA);
    Answer answer = run(field, CMD_SELECT);
    EXPECT_EQ(join({{0x18}, UID_CLASSIC, {0x00}}), answer.data);  // the default deck's 4K card
}

TEST(TypeA, SelectWithoutReadyCardFails) {
    Field field = default_field();
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_SELECT).status);
    run(field, CMD_REQA);
    ASSERT_EQ(ST_OK, run(field, CMD_SELECT).status);
    // The others lost and fell back; the selected card falls back at the next SELECT.
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_SELECT).status);
    EXPECT_EQ(CARD_IDLE, field.cards[0].state);
}

// The READY cards hear the HLTA meant for the selected one and fall back, so the next
// card needs a new request.
TEST(TypeA, HltaSendsTheReadyCardsBack) {
    Field field = default_field();
    add_profile(field.rules, MODULE_STAY_READY);
    run(field, CMD_REQA);
    run(field, CMD_SELECT);
    ASSERT_EQ(CARD_READY, field.cards[1].state);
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

// Under every profile, with cards that fall back or stay READY when they lose.
TEST(TypeA, TesterLoopFindsEachCardOnceThenNothing) {
    for (int profile = -1; profile < MODULE_PROFILE_COUNT; ++profile) {
        Field field = default_field();
        if (profile >= 0) add_profile(field.rules, (ModuleProfile)profile);
        EXPECT_EQ((std::vector<Bytes>{UID_PAYMENT, UID_CLASSIC, UID_ISO4}), anticollision_pass(field)) << profile;
        EXPECT_TRUE(anticollision_pass(field).empty()) << profile;
        EXPECT_EQ(CARD_IDLE, field.cards[3].state);  // the Type B card hears none of it
    }
}

// A module that sends the frames for a card only while one is selected: an HLTA after REQA
// goes nowhere and the woken cards stay READY; once a card is selected, HLTA halts it and
// the READY ones hear it and fall back.
TEST(TypeA, SelectedOnlyModuleSendsNoHltaWithoutASelectedCard) {
    Field field = default_field();
    add_profile(field.rules, MODULE_SELECTED_ONLY);
    add_profile(field.rules, MODULE_STAY_READY);
    ASSERT_EQ(ST_OK, run(field, CMD_REQA).status);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_HLTA).status);
    EXPECT_EQ(CARD_READY, field.cards[0].state);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_RATS).status);
    EXPECT_EQ(CARD_READY, field.cards[1].state);
    // The awake cards take the next REQA as unexpected: silent.
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_REQA).status);
    ASSERT_EQ(ST_OK, run(field, CMD_REQA).status);
    ASSERT_EQ(ST_OK, run(field, CMD_SELECT).status);
    ASSERT_EQ(CARD_READY, field.cards[1].state);
    EXPECT_EQ(ST_OK, run(field, CMD_HLTA).status);
    EXPECT_EQ(CARD_HALT, field.cards[0].state);
    EXPECT_EQ(CARD_IDLE, field.cards[1].state);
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
