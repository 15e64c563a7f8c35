// The ISO/IEC 7816-4 application behind the ISO/IEC 14443-4 cards, and the exchange
// command that carries it.
#include "sim/apdu.h"

#include "sim_test_support.h"

namespace {

// 14 bytes without a terminating zero, which is the 0E that appears as Lc and as the length after
// tag 84.
const Bytes PSE_NAME = {'1', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'};
// Nested tag-length-value data: 6F holds 1A (26) bytes, made up of the 84 entry (2 + 14) and the
// A5 entry (2 + 8). Changing the name means changing both lengths.
const Bytes PSE_FCI = {0x6F, 0x1A, 0x84, 0x0E, '1', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D',
                       'D', 'F', '0', '1', 0xA5, 0x08, 0x88, 0x01, 0x01, 0x5F, 0x2D, 0x02, 0x65, 0x6E};
const Bytes SELECT_HEAD = {0x00, 0xA4, 0x04, 0x00};

// Lc is cut to one byte, so a name may have at most 255 bytes. No Le is added; the case that needs
// one appends it.
Bytes select_by_name(const Bytes& name, Bytes head = SELECT_HEAD) {
    return join({head, {(uint8_t)name.size()}, name});
}

struct ApduCase {
    const char* what;
    Bytes apdu;
    Bytes response;
};

// Found by gtest through the namespace of ApduCase; without it a failing case would be printed as
// raw bytes.
void PrintTo(const ApduCase& c, std::ostream* os) { *os << c.what; }

class Apdu : public ::testing::TestWithParam<ApduCase> {};

TEST_P(Apdu, PaymentCardAnswers) {
    const std::vector<Card> deck = default_deck();
    const Card& card = deck[0];
    const ApduCase& c = GetParam();
    EXPECT_EQ(hex(c.response), hex(apdu_respond(card, c.apdu.data(), c.apdu.size()))) << c.what;
}

// Some rows fix the order of the checks: FF CA has both a bad class and an unknown instruction and
// must get 6E 00, so the class is tested first. The name missing its last character must not match
// as a prefix.
INSTANTIATE_TEST_SUITE_P(Apdu, Apdu, ::testing::Values(
    ApduCase{"payment directory", select_by_name(PSE_NAME), join({PSE_FCI, {0x90, 0x00}})},
    ApduCase{"with Le", join({select_by_name(PSE_NAME), {0x00}}), join({PSE_FCI, {0x90, 0x00}})},
    ApduCase{"no FCI asked for", select_by_name(PSE_NAME, {0x00, 0xA4, 0x04, 0x0C}), {0x90, 0x00}},
    ApduCase{"unknown name", select_by_name({'2', 'P', 'A', 'Y'}), {0x6A, 0x82}},
    ApduCase{"name cut short", select_by_name(Bytes(PSE_NAME.begin(), PSE_NAME.end() - 1)), {0x6A, 0x82}},
    ApduCase{"unknown instruction", {0x00, 0xCA, 0x9F, 0x7F, 0x00}, {0x6D, 0x00}},
    ApduCase{"proprietary class", select_by_name(PSE_NAME, {0x80, 0xA4, 0x04, 0x00}), {0x6E, 0x00}},
    ApduCase{"logical channel 1", select_by_name(PSE_NAME, {0x01, 0xA4, 0x04, 0x00}), {0x6E, 0x00}},
    ApduCase{"unknown class and instruction", {0xFF, 0xCA, 0x00, 0x00}, {0x6E, 0x00}},
    ApduCase{"select by file id", {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, {0x6A, 0x86}},
    ApduCase{"Lc beyond the data", join({SELECT_HEAD, {0x0F}, PSE_NAME}), {0x67, 0x00}},
    ApduCase{"no Lc", SELECT_HEAD, {0x67, 0x00}},
    ApduCase{"shorter than a header", {0x00, 0xA4, 0x04}, {0x67, 0x00}}));

class Exchange : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so the cards start from their initial state every
    // time.
    Field field = default_field();
    Answer exchange(const Bytes& apdu) { return run(field, CMD_EXCHANGE, apdu); }
};

TEST_F(Exchange, NeedsTheIso4LayerRunning) {
    EXPECT_EQ(ST_NO_CARD, exchange(select_by_name(PSE_NAME)).status);
    run(field, CMD_REQA);
    run(field, CMD_SELECT);
    EXPECT_EQ(ST_WRONG_STATE, exchange(select_by_name(PSE_NAME)).status);
    run(field, CMD_RATS);
    Answer answer = exchange(select_by_name(PSE_NAME));
    EXPECT_EQ(ST_OK, answer.status);
    EXPECT_EQ(join({PSE_FCI, {0x90, 0x00}}), answer.data);
    // DESELECT takes the card out of the exchange altogether: the status is ST_NO_CARD again, not
    // the ST_WRONG_STATE seen between SELECT and RATS.
    run(field, CMD_DESELECT);
    EXPECT_EQ(ST_NO_CARD, exchange(select_by_name(PSE_NAME)).status);
}

TEST_F(Exchange, EachCardAnswersWithItsOwnApplications) {
    run(field, CMD_REQB);
    run(field, CMD_ATTRIB, join({PUPI, {0x81}}));
    EXPECT_EQ(join({PSE_FCI, {0x90, 0x00}}), exchange(select_by_name(PSE_NAME)).data);
    // The two cards are taken away so that REQA and SELECT reach the next Type A card.
    card_leave(field, 0);
    card_leave(field, 1);
    run(field, CMD_REQA);
    run(field, CMD_SELECT);
    run(field, CMD_RATS);  // the card with only the contactless directory
    EXPECT_EQ(Bytes({0x6A, 0x82}), exchange(select_by_name(PSE_NAME)).data);
    Answer ppse = exchange(select_by_name({'2', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'}));
    EXPECT_EQ(0x6F, ppse.data.front());
    EXPECT_EQ(Bytes({0x90, 0x00}), Bytes(ppse.data.end() - 2, ppse.data.end()));
}

// The tester's Exchange Block with an empty Send field carries no APDU at all.
TEST_F(Exchange, EmptyApduIsAnsweredByTheCardWithWrongLength) {
    run(field, CMD_REQA);
    run(field, CMD_SELECT);
    run(field, CMD_RATS);
    Answer answer = exchange({});
    // The status only says that the exchange with the card worked; the card's own refusal travels
    // in the data.
    EXPECT_EQ(ST_OK, answer.status);
    EXPECT_EQ(Bytes({0x67, 0x00}), answer.data);
}

}  // namespace
