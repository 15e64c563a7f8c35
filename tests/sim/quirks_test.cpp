// The module faults raised with --quirk: for each, a few commands and the answer that
// shows it, which a sound module never gives.
#include "sim/quirks.h"

#include "sim_test_support.h"

namespace {

// Replays short command lists against a simulated field and checks the bytes of the last answer.
// Each table row runs twice from a fresh field, once with its quirk raised and once without, so a
// row proves both what the quirk does and whether a sound module differs. The frames and card data
// below are shared by the rows and must agree with this deck. A separate test covers looking
// quirks up by name, on which the replay depends.
const char DECK[] = R"({"cards": [
    {"type": "A", "uid": "11 22 33 44", "ats": "05 78 80 70 02",
     "applications": [{"name": "A", "fci": "6F 00"}],
     "mifare": {"blocks": {"1": "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01"}}},
    {"type": "B", "pupi": "55 66 77 88", "applications": [{"name": "A"}]}]})";

// The same bytes as the Type A card's uid in DECK; SELECT answers and authentication data are
// built from them.
const Bytes UID = {0x11, 0x22, 0x33, 0x44};
const Bytes KEY = Bytes(6, 0xFF);
// Differs from the zeros that an unwritten block 4 reads as, so a read shows whether the write
// took effect.
const Bytes PATTERN = Bytes(16, 0xA5);
// The last two bytes are the length 1 and the name 'A', which matches the application in DECK.
const Bytes SELECT_APP = {0x00, 0xA4, 0x04, 0x00, 0x01, 'A'};

const Bytes REQA = frame_of(CMD_REQA), SELECT = frame_of(CMD_SELECT), HLTA = frame_of(CMD_HLTA);
const Bytes WUPA = frame_of(CMD_WUPA), RATS = frame_of(CMD_RATS), DESELECT = frame_of(CMD_DESELECT);
// The first four data bytes repeat the Type B card's pupi in DECK; the any-pupi rows send 01 02 03
// 04 instead, which matches no card there.
const Bytes REQB = frame_of(CMD_REQB), ATTRIB = frame_of(CMD_ATTRIB, {0x55, 0x66, 0x77, 0x88, 0x81});
const Bytes HLTB = frame_of(CMD_HLTB, {0x55, 0x66, 0x77, 0x88});
// KEY and UID have to stay declared above this line: constants at namespace scope are initialised
// in the order they appear in the file.
const Bytes AUTH_4 = frame_of(CMD_MF_AUTH, auth_data(KEY, 4, UID));
const Bytes EXCHANGE = frame_of(CMD_EXCHANGE, SELECT_APP);

Bytes ok(const Bytes& data = {}) { return frame_of(ST_OK, data); }
Bytes refused(uint8_t status) { return frame_of(status); }
// Flipping every bit of the last byte can't give the right checksum by chance. The frame is taken
// by value, so the caller's copy stays intact; it must not be empty.
Bytes with_bad_chk(Bytes frame) {
    frame.back() ^= 0xFF;
    return frame;
}

// Two Type A cards, for faults that show on the card not selected.
const char TWO_TYPE_A[] = R"({"cards": [
    {"type": "A", "uid": "11 22 33 44", "mifare": {}}, {"type": "A", "uid": "12 22 33 44"}]})";

// Rows fill these fields by position, so a new field belongs at the end with a default, or every
// row has to change.
struct QuirkCase {
    const char* quirk;
    // Sent in order to one field; the earlier ones only bring the cards and the module into the
    // state the last one needs.
    std::vector<Bytes> commands;
    Bytes shows;                 // the answer to the last command
    // Left false, the test insists that the two answers differ, so a row that would pass without
    // its quirk is caught.
    bool sound_same = false;     // a sound module answers it alike (the quirk leaves it be)
    const char* deck = DECK;
};

// Several rows share a quirk name, so the number of commands helps to tell them apart in a failure
// message.
void PrintTo(const QuirkCase& c, std::ostream* os) { *os << c.quirk << " (" << c.commands.size() << " commands)"; }

// A null quirk means a sound module. The field is built anew on each call, so halted cards or
// written blocks from one run can't affect the next.
Bytes last_answer(const char* quirk, const std::vector<Bytes>& commands, const char* deck) {
    Field field = field_from_deck(deck);
    if (quirk) {
        int which = quirk_by_name(quirk);
        // EXPECT rather than ASSERT, because a GoogleTest ASSERT can't be used in a function that
        // returns a value; the if below then keeps -1 from being cast to a Quirk.
        EXPECT_GE(which, 0) << quirk;
        if (which >= 0) raise_quirk(field.quirks, (Quirk)which);
    }
    Bytes answer;
    // Each answer replaces the one before, so a wrong answer to an earlier command is noticed only
    // through its effect on the last.
    for (const Bytes& command : commands) answer = answer_frame(field, command.data(), command.size());
    return answer;
}

class Quirks : public ::testing::TestWithParam<QuirkCase> {};

TEST_P(Quirks, ShowInTheAnswer) {
    const QuirkCase& c = GetParam();
    Bytes quirky = last_answer(c.quirk, c.commands, c.deck);
    // Compared as hex text so that a failure prints readable frames.
    EXPECT_EQ(hex(c.shows), hex(quirky));
    Bytes sound = last_answer(nullptr, c.commands, c.deck);
    if (c.sound_same) EXPECT_EQ(hex(sound), hex(quirky));
    else EXPECT_NE(hex(sound), hex(quirky)) << "a sound module answers the same";
}

// CHK is the inverted sum of the bytes after the leading 02. For REQA, 01 + 21 = 22 gives DD, so
// the frame ending in 00 has a bad checksum; for len-zero, a sum of 00 gives FF. Rows ending in
// true mark where a quirk must not show: bad-chk-long spoils the 16-byte read but not the 6-byte
// SELECT answer. Blocks absent from the deck read as zeros, and only block 1 holds 01 bytes, which
// is how rsar-next-block, asked for block 0, shows that it read the next one.
INSTANTIATE_TEST_SUITE_P(Sim, Quirks, ::testing::Values(
    // LEN 02 with three payload bytes after it; the CHK covers all four bytes sent.
    QuirkCase{"len-short", {REQA}, {0x02, 0x02, 0x00, 0x04, 0x00, 0xF9}},
    QuirkCase{"len-short", {HLTA}, {0x02, 0x00, 0x01, 0xFE}},
    QuirkCase{"bad-chk-long", {REQA, SELECT, AUTH_4, frame_of(CMD_MF_WRITE, write_data(4, PATTERN)),
                               frame_of(CMD_MF_READ, {4})},
              with_bad_chk(ok(PATTERN))},
    QuirkCase{"bad-chk-long", {REQA, SELECT}, ok({0x28, 0x11, 0x22, 0x33, 0x44, 0x01}), true},
    QuirkCase{"double-answer", {REQA}, join({ok({0x04, 0x00}), ok({0x04, 0x00})})},
    QuirkCase{"bad-chk-accepted", {{0x02, 0x01, 0x21, 0x00}}, ok({0x04, 0x00})},
    QuirkCase{"unknown-ok", {frame_of(0x99)}, ok()},
    QuirkCase{"length-unchecked", {frame_of(CMD_REQA, {0x00})}, ok()},
    QuirkCase{"length-unchecked", {frame_of(CMD_MF_READ)}, ok()},
    QuirkCase{"mute-after-error", {frame_of(0x99), REQA}, {}},
    QuirkCase{"mute-after-error", {{0x02, 0x01, 0x21, 0x00}, REQA}, {}},
    QuirkCase{"mute-after-error", {frame_of(0x99), HLTA, REQA}, ok({0x04, 0x00}), true},  // once
    QuirkCase{"mute-after-error", {SELECT, REQA}, ok({0x04, 0x00}), true},  // a card's refusal is no error
    QuirkCase{"atqa-swapped", {REQA}, ok({0x00, 0x04})},
    QuirkCase{"sak-cascade", {REQA, SELECT}, ok({0x2C, 0x11, 0x22, 0x33, 0x44, 0x01})},
    QuirkCase{"halted-answers-reqa", {REQA, SELECT, HLTA, REQA}, ok({0x04, 0x00})},
    QuirkCase{"wupa-ignored", {REQA, SELECT, HLTA, WUPA}, refused(ST_NO_CARD)},
    QuirkCase{"select-same-card", {REQA, SELECT, HLTA, SELECT}, ok({0x28, 0x11, 0x22, 0x33, 0x44, 0x01})},
    QuirkCase{"auth-fail-stays",
              {REQA, SELECT, frame_of(CMD_MF_AUTH, auth_data(Bytes(6, 0x00), 4, UID)), AUTH_4}, ok()},
    QuirkCase{"key-refused", {REQA, SELECT, AUTH_4}, refused(ST_AUTH_FAILED)},
    QuirkCase{"write-ignored", {REQA, SELECT, AUTH_4, frame_of(CMD_MF_WRITE, write_data(4, PATTERN)),
                                frame_of(CMD_MF_READ, {4})},
              ok(Bytes(16, 0x00))},
    QuirkCase{"auth-all-sectors", {REQA, SELECT, AUTH_4, frame_of(CMD_MF_READ, {8})}, ok(Bytes(16, 0x00))},
    QuirkCase{"ats-tl-wrong", {REQA, SELECT, RATS}, ok({0x06, 0x78, 0x80, 0x70, 0x02})},
    QuirkCase{"apdu-bad-sw", {REQA, SELECT, RATS, EXCHANGE}, ok({0x6F, 0x00, 0x00, 0x00})},
    QuirkCase{"deselect-refused", {REQA, SELECT, RATS, DESELECT}, refused(ST_WRONG_STATE)},
    QuirkCase{"deselect-refused", {REQA, SELECT, RATS, DESELECT, EXCHANGE}, ok({0x6F, 0x00, 0x90, 0x00})},
    QuirkCase{"reqb-short", {REQB}, ok({0x55, 0x66, 0x77, 0x88})},
    QuirkCase{"attrib-refused", {REQB, ATTRIB}, refused(ST_WRONG_STATE)},
    QuirkCase{"attrib-refused", {REQB, ATTRIB, frame_of(CMD_EXCHANGE, SELECT_APP)}, refused(ST_NO_CARD)},
    QuirkCase{"hltb-ignored", {REQB, ATTRIB, HLTB}, ok(), true},
    QuirkCase{"hltb-ignored", {REQB, ATTRIB, HLTB, REQB}, ok({0x55, 0x66, 0x77, 0x88, 0x00, 0x81})},
    QuirkCase{"rsar-next-block", {frame_of(CMD_REQ_SEL_AUTH_READ, join({{0x60, 0x00}, KEY}))},
              ok(join({UID, Bytes(16, 0x01)}))},
    // The second card was never selected: a sound HLTA leaves it IDLE for the next REQA.
    QuirkCase{"hlta-halts-all", {REQA, SELECT, HLTA, REQA}, refused(ST_NO_CARD), false, TWO_TYPE_A},
    QuirkCase{"attrib-any-pupi", {REQB, frame_of(CMD_ATTRIB, {0x01, 0x02, 0x03, 0x04, 0x81})}, ok()},
    QuirkCase{"hltb-any-pupi", {REQB, frame_of(CMD_HLTB, {0x01, 0x02, 0x03, 0x04})}, ok()},
    QuirkCase{"apdu-second-fails", {REQA, SELECT, RATS, EXCHANGE}, ok({0x6F, 0x00, 0x90, 0x00}), true},
    QuirkCase{"apdu-second-fails", {REQA, SELECT, RATS, EXCHANGE, EXCHANGE}, refused(ST_NO_CARD)},
    QuirkCase{"len-zero", {HLTA}, {0x02, 0x00, 0xFF}},
    QuirkCase{"len-zero", {REQA}, ok({0x04, 0x00}), true},
    QuirkCase{"read-short", {REQA, SELECT, AUTH_4, frame_of(CMD_MF_READ, {4})}, ok(Bytes(15, 0x00))},
    QuirkCase{"no-card-atqa", {REQA, SELECT, HLTA, REQA}, ok({0x00, 0x00})},
    QuirkCase{"halted-still-served", {REQA, SELECT, AUTH_4, HLTA, frame_of(CMD_MF_READ, {4})}, ok(Bytes(16, 0x00))},
    QuirkCase{"halted-still-served", {REQA, SELECT, RATS, DESELECT, EXCHANGE}, ok({0x6F, 0x00, 0x90, 0x00})},
    QuirkCase{"halted-still-served", {REQA, SELECT, AUTH_4, HLTA, WUPA}, ok({0x04, 0x00}), true}));

// The table has no row for late-200ms, since a delay leaves no mark in an answer's bytes; here
// only its name is checked.
TEST(QuirkNames, AreFoundByName) {
    EXPECT_EQ(QUIRK_LEN_SHORT, quirk_by_name("len-short"));
    EXPECT_EQ(QUIRK_LATE_200MS, quirk_by_name("late-200ms"));
    // A prefix of a real name must not match.
    EXPECT_EQ(-1, quirk_by_name("late"));
    EXPECT_EQ(-1, quirk_by_name(""));
    std::string names = quirk_names();
    // Position 0 fixes the start of the list and the order of its first two names, not merely
    // their presence.
    EXPECT_EQ(0u, names.find("len-short, bad-chk-long, ")) << names;
    EXPECT_NE(std::string::npos, names.find(", late-200ms")) << names;
}

}  // namespace
