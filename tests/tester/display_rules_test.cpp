// The display rules: raised flags and one answer in, the result field texts out, in the
// order the window sets them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "reader/bytes.h"
#include "res/resource_ids.h"
#include "tester/display_rules.h"
#include "tests/support/counting.h"

namespace {

using Texts = std::vector<std::pair<int, std::string>>;

// Flattens the first count items into pairs, so one comparison covers the fields, their texts and
// their order. Entries past count are ignored, whatever an earlier call left there.
Texts texts_of(const FieldAssignments& fields) {
    Texts texts;
    for (int i = 0; i < fields.count; ++i)
        texts.push_back({fields.items[i].field, fields.items[i].text.text});
    return texts;
}

// A good frame as the parser hands it on; the data sit in a buffer of their own size, so
// a rule reading past them is caught by the sanitizers.
struct Answer {
    // The bytes after the status. frame() points into this vector instead of copying it, so the
    // Answer must outlive the frame it hands out.
    Bytes data;
    uint8_t status;
    int len = -1;  // LEN when not data + 1 (LEN 0)

    // LEN counts the status byte plus the data: REQA_ANSWER has two data bytes, so length is 3 and
    // data_count 2. A row that sets len overrides the length, and data_count follows it rather
    // than the vector's size.
    ResponseFrame frame() const {
        ResponseFrame f;
        f.length = len >= 0 ? uint8_t(len) : uint8_t(data.size() + 1);
        f.status = status;
        // LEN 0 has no status to subtract. Without the guard, 0 - 1u would wrap to a huge count
        // and a rule would read far past the data.
        f.data_count = f.length >= 1 ? f.length - 1u : 0u;
        f.data = data.data();
        return f;
    }
};

// Long enough for the ATQA but too short for a UID, so the SelectShort row uses it too. These
// shared answers must stay above RULE_CASES, which copies them while it is being initialized.
const Answer REQA_ANSWER = {{0x04, 0x00}, 0x00};
const Answer STATUS_5 = {{}, 0x05};
// The select rule skips byte 0, takes bytes 1 to 4 as the UID and byte 5 as the ISO14443-4 field,
// which gives "01 02 03 04 " and "20 ".
const Answer SELECT_ANSWER = {{0x08, 0x01, 0x02, 0x03, 0x04, 0x20}, 0x00};

struct RuleCase {
    const char* name;
    // A member pointer lets each row name its flag as data, so one test body can raise it and
    // check it afterwards.
    int PendingDisplays::*flag;  // null: none raised
    Answer answer;
    // The status as two hex digits, then the data. Unlike a flag's own field, which goes blank as
    // "", the general line shows a single space when there are no data, and it still lists the
    // data of a failed answer.
    std::string response, data;  // the general line
    Texts fields;                // the flag's fields, in order
};

// Rows sit on both sides of a rule's length limits. A select-auth-read answer is 4 UID bytes and
// 16 block bytes: counting from 0C, the UID is 0C to 0F and the block starts at 10. With 19 bytes
// only 15 are left for the block, so that field is blank while the UID still shows. This rule
// blanks IDC_A_ISO4 and IDC_ATQA even on success.
const RuleCase RULE_CASES[] = {
    {"Unflagged", nullptr, {{}, 0x00}, "00", " ", {}},
    {"UnflaggedWithData", nullptr, REQA_ANSWER, "00", "04 00 ", {}},
    {"AtqaSuccess", &PendingDisplays::atqa, REQA_ANSWER, "00", "04 00 ", {{IDC_ATQA, "04 00 "}}},
    {"AtqaFailure", &PendingDisplays::atqa, STATUS_5, "05", " ", {{IDC_ATQA, ""}}},
    {"AtqaShort", &PendingDisplays::atqa, {{0x04}, 0x00}, "00", "04 ", {{IDC_ATQA, ""}}},
    // LEN 0: the CHK byte lands in the status slot, so FF reads as a failure.
    {"AtqaLenZero", &PendingDisplays::atqa, {{}, 0xFF, 0}, "FF", " ", {{IDC_ATQA, ""}}},
    {"SelectSuccess", &PendingDisplays::select, SELECT_ANSWER, "00", "08 01 02 03 04 20 ",
     {{IDC_UID, "01 02 03 04 "}, {IDC_A_ISO4, "20 "}}},
    // Each field is decided alone: five bytes carry the UID but not the ISO14443-4 byte.
    {"SelectFiveBytes", &PendingDisplays::select, {{0x08, 0x01, 0x02, 0x03, 0x04}, 0x00}, "00",
     "08 01 02 03 04 ", {{IDC_UID, "01 02 03 04 "}, {IDC_A_ISO4, ""}}},
    {"SelectShort", &PendingDisplays::select, REQA_ANSWER, "00", "04 00 ",
     {{IDC_UID, ""}, {IDC_A_ISO4, ""}}},
    {"SelectFailure", &PendingDisplays::select, {SELECT_ANSWER.data, 0x01}, "01",
     "08 01 02 03 04 20 ", {{IDC_UID, ""}, {IDC_A_ISO4, ""}}},
    {"AtsSuccess", &PendingDisplays::ats, {{0x05, 0x78, 0x80, 0x70, 0x02}, 0x00}, "00",
     "05 78 80 70 02 ", {{IDC_ATS, "05 78 80 70 02 "}}},
    {"AtsNoData", &PendingDisplays::ats, {{}, 0x00}, "00", " ", {{IDC_ATS, ""}}},
    {"BlockReadSuccess", &PendingDisplays::block_read, {counting(16, 0xF0), 0x00}, "00",
     counting_text(16, 0xF0), {{IDC_READ_DATA, counting_text(16, 0xF0)}}},
    {"BlockReadFailure", &PendingDisplays::block_read, STATUS_5, "05", " ", {{IDC_READ_DATA, ""}}},
    {"SelAuthReadSuccess", &PendingDisplays::sel_auth_read, {counting(20, 0x0C), 0x00}, "00",
     counting_text(20, 0x0C),
     {{IDC_UID, "0C 0D 0E 0F "}, {IDC_READ_DATA, counting_text(16, 0x10)}, {IDC_A_ISO4, ""},
      {IDC_ATQA, ""}}},
    {"SelAuthReadUidOnly", &PendingDisplays::sel_auth_read, {counting(19, 0x0C), 0x00}, "00",
     counting_text(19, 0x0C),
     {{IDC_UID, "0C 0D 0E 0F "}, {IDC_READ_DATA, ""}, {IDC_A_ISO4, ""}, {IDC_ATQA, ""}}},
    {"SelAuthReadFailure", &PendingDisplays::sel_auth_read, STATUS_5, "05", " ",
     {{IDC_UID, ""}, {IDC_READ_DATA, ""}, {IDC_A_ISO4, ""}, {IDC_ATQA, ""}}},
    {"TypeBSuccess", &PendingDisplays::type_b, {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 0x00}, "00",
     "11 22 33 44 55 66 ", {{IDC_PUPI, "11 22 33 44 "}, {IDC_B_ISO4, "66 "}}},
    {"TypeBFiveBytes", &PendingDisplays::type_b, {{0x11, 0x22, 0x33, 0x44, 0x55}, 0x00}, "00",
     "11 22 33 44 55 ", {{IDC_PUPI, "11 22 33 44 "}, {IDC_B_ISO4, ""}}},
    {"TypeBShort", &PendingDisplays::type_b, {{0x11, 0x22, 0x33}, 0x00}, "00", "11 22 33 ",
     {{IDC_PUPI, ""}, {IDC_B_ISO4, ""}}},
    {"ExchangeSuccess", &PendingDisplays::exchange, {{0x90, 0x00}, 0x00}, "00", "90 00 ",
     {{IDC_RESP, "90 00 "}}},
    {"ExchangeFailure", &PendingDisplays::exchange, {{0x6A, 0x82}, 0x6A}, "6A", "6A 82 ",
     {{IDC_RESP, ""}}},
    // The longest frame the parser completes: LEN 253, 252 data bytes, all listed.
    {"ExchangeLongest", &PendingDisplays::exchange, {counting(252, 0x00), 0x00}, "00",
     counting_text(252, 0x00), {{IDC_RESP, counting_text(252, 0x00)}}},
};

class DisplayRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(DisplayRule, GivesTheRaisedFlagsFieldsAndTakesItDown) {
    const RuleCase& c = GetParam();
    PendingDisplays pending = {};
    // Just the row's own flag goes up, so a field written by another rule would appear as an extra
    // pair and fail the comparison.
    if (c.flag) pending.*c.flag = 1;
    GeneralLine line = {};
    FieldAssignments fields;
    fields.count = 99;  // emptied first
    display_answer(pending, line, c.answer.frame(), fields);
    EXPECT_EQ(c.fields, texts_of(fields));
    // A null member pointer must not be applied, so the unflagged rows skip this check.
    if (c.flag) {
        EXPECT_EQ(0, pending.*c.flag);
    }

    // The general line is filled by display_answer but read out by a separate call, whether or not
    // a flag was raised.
    FieldAssignments shown;
    general_line_fields(line, shown);
    EXPECT_EQ(Texts({{IDC_RESPONSE, c.response}, {IDC_DATA, c.data}}), texts_of(shown));
}

// The row names become part of the test names, so they must be unique and hold only characters
// gtest accepts there.
INSTANTIATE_TEST_SUITE_P(EveryFlag, DisplayRule, ::testing::ValuesIn(RULE_CASES),
                         [](const ::testing::TestParamInfo<RuleCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// One answer serves every raised flag, in the flags' fixed order; a field two flags
// write ends with the later flag's text.
TEST(DisplayRules, EveryFlagRaisedIsServedInTheFixedOrder) {
    PendingDisplays pending = {1, 1, 1, 1, 1, 1, 1};
    GeneralLine line = {};
    FieldAssignments fields;
    // Twenty bytes are the least that satisfy the select-auth-read rule in full. Counting from 30
    // makes each text reveal its offset: "35 " is byte 5.
    const Answer answer = {counting(20, 0x30), 0x00};
    display_answer(pending, line, answer.frame(), fields);
    const std::string all = counting_text(20, 0x30);
    // IDC_UID comes first from the select rule, at byte 1, then from select-auth-read, at byte 0.
    // Set in this order, the window ends with "30 31 32 33 " there and with IDC_ATQA blank.
    EXPECT_EQ(Texts({{IDC_ATQA, "30 31 "},
                     {IDC_UID, "31 32 33 34 "},
                     {IDC_A_ISO4, "35 "},
                     {IDC_ATS, all},
                     {IDC_READ_DATA, all},
                     {IDC_UID, "30 31 32 33 "},
                     {IDC_READ_DATA, counting_text(16, 0x34)},
                     {IDC_A_ISO4, ""},
                     {IDC_ATQA, ""},
                     {IDC_PUPI, "30 31 32 33 "},
                     {IDC_B_ISO4, "35 "},
                     {IDC_RESP, all}}),
              texts_of(fields));
    // Comparing the whole record catches any flag left raised without naming each one.
    const PendingDisplays none = {};
    EXPECT_EQ(0, memcmp(&none, &pending, sizeof none));

    // The next answer finds no flag left.
    display_answer(pending, line, REQA_ANSWER.frame(), fields);
    // The list still held twelve items from the first answer, so this also shows that a call with
    // no flag raised empties it.
    EXPECT_EQ(Texts{}, texts_of(fields));
}

TEST(DisplayRules, ChecksumErrorKeepsTheFlagsAndShowsItsTwoTexts) {
    PendingDisplays pending = {};
    pending.atqa = 1;
    GeneralLine line = {};
    display_checksum_error(line);
    FieldAssignments shown;
    general_line_fields(line, shown);
    EXPECT_EQ(Texts({{IDC_RESPONSE, "Chk Err"}, {IDC_DATA, "Checksum Error!"}}), texts_of(shown));
    // A damaged frame does not use up the request: the flag stays raised, and the next good answer
    // still fills the ATQA field below.
    EXPECT_EQ(1, pending.atqa);

    FieldAssignments fields;
    display_answer(pending, line, REQA_ANSWER.frame(), fields);
    EXPECT_EQ(Texts({{IDC_ATQA, "04 00 "}}), texts_of(fields));
}

// The general line is shown once per tick, for the tick's last frame or error, and not
// again until another comes.
TEST(DisplayRules, GeneralLineShowsTheTicksLastFrameOnce) {
    struct {
        const char* name;
        std::vector<const Answer*> frames;  // null: a checksum error
        Texts shown;
    } cases[] = {
        {"none", {}, {}},
        {"two frames", {&REQA_ANSWER, &STATUS_5}, {{IDC_RESPONSE, "05"}, {IDC_DATA, " "}}},
        {"frame then error", {&REQA_ANSWER, nullptr},
         {{IDC_RESPONSE, "Chk Err"}, {IDC_DATA, "Checksum Error!"}}},
        {"error then frame", {nullptr, &REQA_ANSWER}, {{IDC_RESPONSE, "00"}, {IDC_DATA, "04 00 "}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PendingDisplays pending = {};
        GeneralLine line = {};
        FieldAssignments fields;
        // No general_line_fields call comes between the frames, as within one tick, so each one
        // overwrites the line the last one left.
        for (const Answer* a : c.frames) {
            if (a) display_answer(pending, line, a->frame(), fields);
            else display_checksum_error(line);
        }
        general_line_fields(line, fields);
        EXPECT_EQ(c.shown, texts_of(fields));
        // Reading the line out also marks it as shown, so a second read with no new frame or error
        // gives no fields.
        general_line_fields(line, fields);
        EXPECT_EQ(Texts{}, texts_of(fields)) << "shown twice";
    }
}

TEST(DisplayRules, ClearEmptiesEveryResultFieldInOrder) {
    FieldAssignments fields;
    clear_result_fields(fields);
    // The eight fields the flags write come first, each once, then the two of the general line.
    // IDC_DATA is cleared to "" here, not to the single space an answer without data gives.
    EXPECT_EQ(Texts({{IDC_ATQA, ""},
                     {IDC_UID, ""},
                     {IDC_A_ISO4, ""},
                     {IDC_ATS, ""},
                     {IDC_READ_DATA, ""},
                     {IDC_PUPI, ""},
                     {IDC_B_ISO4, ""},
                     {IDC_RESP, ""},
                     {IDC_RESPONSE, ""},
                     {IDC_DATA, ""}}),
              texts_of(fields));
}

}  // namespace
