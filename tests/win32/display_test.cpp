// Answers from the reader's end of the line, against the texts the window shows.
#include <cstdio>
#include <map>

#include "tester_window.h"
#include "tests/support/counting.h"

namespace {

const Bytes REQA_ANSWER = {0x02, 0x03, 0x00, 0x04, 0x00, 0xF8};
const Bytes STATUS_5 = {0x02, 0x01, 0x05, 0xF9};

struct DisplayCase {
    const char* name;
    int button;  // 0: no flag raised
    Bytes answer;
    std::map<int, std::string> shown;  // every other result field keeps its old text
};

const std::string SAR_DATA = counting_text(16, 0x10);

const DisplayCase DISPLAY_CASES[] = {
    {"ReqaSuccess", IDC_REQA, REQA_ANSWER,
     {{IDC_RESPONSE, "00"}, {IDC_DATA, "04 00 "}, {IDC_ATQA, "04 00 "}}},
    {"ReqaFailure", IDC_REQA, STATUS_5, {{IDC_RESPONSE, "05"}, {IDC_DATA, " "}, {IDC_ATQA, ""}}},
    {"ReqaShort", IDC_REQA, frame_of(0x00, {0x04}),
     {{IDC_RESPONSE, "00"}, {IDC_DATA, "04 "}, {IDC_ATQA, ""}}},
    // LEN 0: the CHK byte lands in the status slot, so FF reads as a failure.
    {"ReqaLenZero", IDC_REQA, {0x02, 0x00, 0xFF},
     {{IDC_RESPONSE, "FF"}, {IDC_DATA, " "}, {IDC_ATQA, ""}}},
    {"SelectSuccess", IDC_SELECT, frame_of(0x00, {0x08, 0x01, 0x02, 0x03, 0x04, 0x20}),
     {{IDC_RESPONSE, "00"}, {IDC_DATA, "08 01 02 03 04 20 "}, {IDC_UID, "01 02 03 04 "},
      {IDC_A_ISO4, "20 "}}},
    // Each field is decided alone: five bytes carry the UID but not the ISO14443-4 byte.
    {"SelectFiveBytes", IDC_SELECT, frame_of(0x00, {0x08, 0x01, 0x02, 0x03, 0x04}),
     {{IDC_RESPONSE, "00"}, {IDC_DATA, "08 01 02 03 04 "}, {IDC_UID, "01 02 03 04 "},
      {IDC_A_ISO4, ""}}},
    {"SelectShort", IDC_SELECT, REQA_ANSWER,
     {{IDC_RESPONSE, "00"}, {IDC_DATA, "04 00 "}, {IDC_UID, ""}, {IDC_A_ISO4, ""}}},
    {"SelectFailure", IDC_SELECT, frame_of(0x01, {0x08, 0x01, 0x02, 0x03, 0x04, 0x20}),
     {{IDC_RESPONSE, "01"}, {IDC_DATA, "08 01 02 03 04 20 "}, {IDC_UID, ""}, {IDC_A_ISO4, ""}}},
    {"RatsSuccess", IDC_RATS, frame_of(0x00, {0x05, 0x78, 0x80, 0x70, 0x02}),
     {{IDC_RESPONSE, "00"}, {IDC_DATA, "05 78 80 70 02 "}, {IDC_ATS, "05 78 80 70 02 "}}},
    {"RatsFailure", IDC_RATS, STATUS_5, {{IDC_RESPONSE, "05"}, {IDC_DATA, " "}, {IDC_ATS, ""}}},
    {"RatsNoData", IDC_RATS, {0x02, 0x01, 0x00, 0xFE},
     {{IDC_RESPONSE, "00"}, {IDC_DATA, " "}, {IDC_ATS, ""}}},
    {"ReadSuccess", IDC_MF_READ, frame_of(0x00, counting(16, 0xF0)),
     {{IDC_RESPONSE, "00"}, {IDC_DATA, counting_text(16, 0xF0)},
      {IDC_READ_DATA, counting_text(16, 0xF0)}}},
    {"ReadFailure", IDC_MF_READ, STATUS_5,
     {{IDC_RESPONSE, "05"}, {IDC_DATA, " "}, {IDC_READ_DATA, ""}}},
    {"SelAuthReadSuccess", IDC_REQ_SEL_AUTH_READ,
     frame_of(0x00, counting(20, 0x0C)),  // UID 0C 0D 0E 0F, block 10 to 1F
     {{IDC_RESPONSE, "00"}, {IDC_DATA, counting_text(20, 0x0C)}, {IDC_UID, "0C 0D 0E 0F "},
      {IDC_READ_DATA, SAR_DATA}, {IDC_A_ISO4, ""}, {IDC_ATQA, ""}}},
    {"SelAuthReadUidOnly", IDC_REQ_SEL_AUTH_READ, frame_of(0x00, counting(4, 0x0C)),
     {{IDC_RESPONSE, "00"}, {IDC_DATA, counting_text(4, 0x0C)}, {IDC_UID, "0C 0D 0E 0F "},
      {IDC_READ_DATA, ""}, {IDC_A_ISO4, ""}, {IDC_ATQA, ""}}},
    {"SelAuthReadFailure", IDC_REQ_SEL_AUTH_READ, STATUS_5,
     {{IDC_RESPONSE, "05"}, {IDC_DATA, " "}, {IDC_UID, ""}, {IDC_READ_DATA, ""},
      {IDC_A_ISO4, ""}, {IDC_ATQA, ""}}},
    {"ReqbSuccess", IDC_REQB, frame_of(0x00, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}),
     {{IDC_RESPONSE, "00"}, {IDC_DATA, "11 22 33 44 55 66 "}, {IDC_PUPI, "11 22 33 44 "},
      {IDC_B_ISO4, "66 "}}},
    {"WupbFiveBytes", IDC_WUPB, frame_of(0x00, {0x11, 0x22, 0x33, 0x44, 0x55}),
     {{IDC_RESPONSE, "00"}, {IDC_DATA, "11 22 33 44 55 "}, {IDC_PUPI, "11 22 33 44 "},
      {IDC_B_ISO4, ""}}},
    {"WupbFromHaltShort", IDC_WUPB_HALT, frame_of(0x00, {0x11, 0x22, 0x33}),
     {{IDC_RESPONSE, "00"}, {IDC_DATA, "11 22 33 "}, {IDC_PUPI, ""}, {IDC_B_ISO4, ""}}},
    {"ReqbFailure", IDC_REQB, STATUS_5,
     {{IDC_RESPONSE, "05"}, {IDC_DATA, " "}, {IDC_PUPI, ""}, {IDC_B_ISO4, ""}}},
    {"ExchangeSuccess", IDC_EXCHANGE, frame_of(0x00, {0x90, 0x00}),
     {{IDC_RESPONSE, "00"}, {IDC_DATA, "90 00 "}, {IDC_RESP, "90 00 "}}},
    {"ExchangeFailure", IDC_EXCHANGE, frame_of(0x6A, {0x6A, 0x82}),
     {{IDC_RESPONSE, "6A"}, {IDC_DATA, "6A 82 "}, {IDC_RESP, ""}}},
    {"ExchangeNoData", IDC_EXCHANGE, {0x02, 0x01, 0x00, 0xFE},
     {{IDC_RESPONSE, "00"}, {IDC_DATA, " "}, {IDC_RESP, ""}}},
    // The longest frame the parser completes: LEN 253, 252 data bytes, all listed.
    {"ExchangeLongest", IDC_EXCHANGE, frame_of(0x00, counting(252, 0x00)),
     {{IDC_RESPONSE, "00"}, {IDC_DATA, counting_text(252, 0x00)},
      {IDC_RESP, counting_text(252, 0x00)}}},
    {"Unflagged", 0, {0x02, 0x01, 0x00, 0xFE}, {{IDC_RESPONSE, "00"}, {IDC_DATA, " "}}},
    {"UnflaggedAfterHlta", IDC_HLTA, REQA_ANSWER, {{IDC_RESPONSE, "00"}, {IDC_DATA, "04 00 "}}},
};

class DisplayAnswer : public TesterWindow, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayAnswer, FillsTheFieldsOfTheRaisedFlagOnly) {
    const DisplayCase& c = GetParam();
    connect();
    for (int control : RESULT_FIELDS) set_text(control, "old");
    if (c.button) click(c.button);
    answer(c.answer);
    for (int control : RESULT_FIELDS) {
        auto shown = c.shown.find(control);
        EXPECT_EQ(shown == c.shown.end() ? "old" : shown->second, text(control))
            << "control " << control;
    }
    EXPECT_TRUE(pending_displays.atqa == 0 && pending_displays.select == 0 &&
                pending_displays.ats == 0 && pending_displays.block_read == 0 &&
                pending_displays.sel_auth_read == 0 && pending_displays.type_b == 0 &&
                pending_displays.exchange == 0);
}

INSTANTIATE_TEST_SUITE_P(EveryFlag, DisplayAnswer, ::testing::ValuesIn(DISPLAY_CASES),
                         [](const ::testing::TestParamInfo<DisplayCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

using Display = TesterWindow;

TEST_F(Display, ChecksumErrorKeepsTheFlagsForTheNextGoodFrame) {
    connect();
    click(IDC_REQA);
    answer({0x02, 0x01, 0x00, 0xFF});
    EXPECT_EQ("Chk Err", text(IDC_RESPONSE));
    EXPECT_EQ("Checksum Error!", text(IDC_DATA));
    EXPECT_EQ("", text(IDC_ATQA));
    answer(REQA_ANSWER);
    EXPECT_EQ("00", text(IDC_RESPONSE));
    EXPECT_EQ("04 00 ", text(IDC_ATQA));
}

// The first answer consumes the flag; the second only updates the general line.
TEST_F(Display, TwoAnswersInOneReadAreBothShownInOrder) {
    connect();
    click(IDC_REQA);
    Bytes both = REQA_ANSWER;
    both.insert(both.end(), STATUS_5.begin(), STATUS_5.end());
    answer(both);
    EXPECT_EQ("04 00 ", text(IDC_ATQA));
    EXPECT_EQ("05", text(IDC_RESPONSE));
    EXPECT_EQ(" ", text(IDC_DATA));
}

// The flags are shared: one answer serves every command pressed before it came.
TEST_F(Display, OneAnswerServesEveryFlagRaisedBeforeIt) {
    connect();
    click(IDC_REQA);
    click(IDC_SELECT);
    answer(REQA_ANSWER);
    EXPECT_EQ("04 00 ", text(IDC_ATQA));
    EXPECT_EQ("", text(IDC_UID));  // the answer carries no UID bytes
    EXPECT_EQ("", text(IDC_A_ISO4));

    answer(frame_of(0x00, {0x08, 0x01, 0x02, 0x03, 0x04, 0x20}));
    EXPECT_EQ("08 01 02 03 04 20 ", text(IDC_DATA));
    EXPECT_EQ("", text(IDC_UID));
    EXPECT_EQ("04 00 ", text(IDC_ATQA));
}

// A reader that floods the line: a thousand answers arrive in a few reads, and the window
// must keep up and end on the last one. Writing the general line for every frame of a
// read held the window up for many seconds, since each write of the scrolling DATA
// field is slow; the bound below only catches that, not normal speed.
TEST_F(Display, FloodOfAnswersEndsOnTheLastOne) {
    connect();
    click(IDC_REQA);
    Bytes flood;
    const int frames = 1000;
    for (int i = 1; i <= frames; ++i) {
        const Bytes one = frame_of(0x00, {uint8_t(i >> 8), uint8_t(i)});
        flood.insert(flood.end(), one.begin(), one.end());
    }
    peer.drain(20);
    ASSERT_TRUE(peer.write(flood));
    const std::string last = "03 E8 ";
    EXPECT_TRUE(wait_until([&] { return text(IDC_DATA) == last; }, 5000))
        << "DATA shows " << text(IDC_DATA);
    EXPECT_EQ("00 01 ", text(IDC_ATQA));  // the first answer served the raised flag
    EXPECT_EQ("00", text(IDC_RESPONSE));
}

// A line recorded but not yet shown when a window goes away (a frame in its last tick)
// must not show up in the next one.
TEST_F(Display, NoGeneralLineCarriesIntoTheNextWindow) {
    const ResponseFrame frame = {3, 0x00, 2, REQA_ANSWER.data() + 3};
    on_response_frame(window, frame);
    DestroyWindow(window);
    reset_program_state();
    window = CreateDialogParamW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDD_MAIN), NULL,
                                main_window_proc, 0);
    ASSERT_NE(nullptr, window);
    pump_for(100);
    EXPECT_EQ("", text(IDC_RESPONSE));
    EXPECT_EQ("", text(IDC_DATA));
}

TEST_F(Display, ClearDataEmptiesTheResultsOnly) {
    for (int control : RESULT_FIELDS) set_text(control, "result");
    set_text(IDC_SEND, "00 B0");
    set_text(IDC_KEY, "FF FF FF FF FF FF");
    click(IDC_REQA);  // a raised flag stays raised
    click(IDC_CLEAR_DATA);
    for (int control : RESULT_FIELDS) EXPECT_EQ("", text(control)) << "control " << control;
    EXPECT_EQ("00 B0", text(IDC_SEND));
    EXPECT_EQ("00", text(IDC_BLOCK));
    EXPECT_EQ("FF FF FF FF FF FF", text(IDC_KEY));
    EXPECT_EQ("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", text(IDC_WRITE_DATA));
    EXPECT_EQ(1, pending_displays.atqa);
}

}  // namespace
