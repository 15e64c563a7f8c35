// The window against a faulty line: the simulator's corrupted, split, noisy and lost
// answers, a simulator that dies mid-session, and the longest exchange input.

#include "tests/e2e/session.h"

namespace {

class LineFaults : public Session {};

// Every second answer has a bad CHK. The SELECT answer is lost that way, so its flag
// stays raised and the RATS answer after it fills the UID fields too (from the ATS's
// bytes), once: a later answer fills only the fields asked for again.
TEST_F(LineFaults, ChecksumErrorIsShownAndTheNextGoodAnswerFillsTheWaitingFields) {
    start("--corrupt-every 2");
    start_steps();
    step_reqa();
    step(IDC_SELECT, {}, {{IDC_RESPONSE, "Chk Err"}, {IDC_DATA, "Checksum Error!"}});
    step(IDC_RATS, {},
         {{IDC_RESPONSE, "00"}, {IDC_DATA, "06 75 77 81 02 80 "}, {IDC_ATS, "06 75 77 81 02 80 "},
          {IDC_UID, "75 77 81 02 "}, {IDC_A_ISO4, "80 "}});
    step(IDC_DESELECT_A, {}, {{IDC_RESPONSE, "Chk Err"}, {IDC_DATA, "Checksum Error!"}});
    click(IDC_CLEAR_DATA);
    for (int field : RESULT_FIELDS) expected[field_name(field)] = "";
    EXPECT_EQ(expected, fields());
    // The first card is halted; the REQA wakes the other two. The SELECT flag is spent.
    step_reqa();

    std::vector<TraceLine> trace = read_trace();
    int corrupted = 0;
    for (const TraceLine& line : trace) {
        if (!line.command && line.decoding.find("CHK corrupted") != std::string::npos) ++corrupted;
    }
    EXPECT_EQ(2, corrupted);
}

// Faults that must not change what the operator sees: the whole Type A session shows
// the same fields as on a clean line. note is what the simulator logs for each answer.
struct HarmlessFault {
    const char* options;
    const char* note;
};

class LineFaultsHarmless : public Session, public ::testing::WithParamInterface<HarmlessFault> {};

TEST_P(LineFaultsHarmless, TypeASessionShowsTheSameFields) {
    start(GetParam().options);
    start_steps();
    type_a_session();
    EXPECT_EQ(TYPE_A_SESSION_COMMANDS, commands_seen());
    int answers = 0, noted = 0;
    for (const TraceLine& line : read_trace()) {
        if (line.command) continue;
        ++answers;
        if (line.decoding.find(GetParam().note) != std::string::npos) ++noted;
    }
    EXPECT_EQ(5, answers);
    EXPECT_EQ(5, noted) << "the fault was not put on every answer";
}

// Pieces 30 ms and 400 ms apart (at most 40 of the 50 idle ticks, fewer when the ticks
// run late), junk before every answer, and both together.
INSTANTIATE_TEST_SUITE_P(
    SplitOrNoisy, LineFaultsHarmless,
    ::testing::Values(HarmlessFault{"--split 30", "split in 3"}, HarmlessFault{"--split 400", "split in 3"},
                      HarmlessFault{"--noise-every 1", "noise A5 5A FF"},
                      HarmlessFault{"--noise-every 1 --split 100", "noise A5 5A FF before it, split in 3"}));

// Pieces 3 s apart: the idle limit (50 ticks of at least 10 ms) abandons the frame after
// its first piece, and the rest is hunted through as noise, so nothing is shown.
TEST_F(LineFaults, AnswerSplitPastTheIdleLimitIsDropped) {
    const int gap_ms = 3000;
    start("--split " + std::to_string(gap_ms));
    start_steps();
    set_text(IDC_RESPONSE, "(waiting)");
    expected["RESPONSE"] = "(waiting)";
    DWORD pressed = GetTickCount();
    click(IDC_REQA);
    ASSERT_TRUE(wait_until([] { return frame_parser.position == 2; }, 3000)) << "no first piece";
    DWORD head = GetTickCount();
    ASSERT_TRUE(wait_until([] { return frame_parser.position == 0; }, 3 * gap_ms));
    DWORD abandoned_after = GetTickCount() - head;
    EXPECT_LT(abandoned_after, DWORD(gap_ms)) << "50 idle ticks took longer than the gap";
    wait_until([&] { return GetTickCount() - pressed > DWORD(2 * gap_ms + 1500); }, 4 * gap_ms);
    EXPECT_EQ(expected, fields());
    EXPECT_EQ(0, frame_parser.position);  // the CHK piece was dropped as noise too

    // The ATQA flag still waits for a good answer: here from a clean line, to REQB.
    click(IDC_CONNECT);
    std::string error;
    ASSERT_TRUE(restart_sim("", &error)) << error;
    click(IDC_CONNECT);
    ASSERT_EQ(1, link_state.connected);
    step(IDC_REQB, {},
         {{IDC_RESPONSE, "00"}, {IDC_DATA, std::string(PUPI_CARD_4) + "00 81 "},
          {IDC_PUPI, PUPI_CARD_4}, {IDC_B_ISO4, "81 "}, {IDC_ATQA, "3F 9A "}});
}

const std::string TITLE = "VMR410 Tester v1.0 - Lumvec company";

bool enabled(HWND window, int control) { return IsWindowEnabled(GetDlgItem(window, control)) != 0; }

// Presses CONNECT on an absent port: returns the text of the error box, which it closes.
std::string connect_to_absent_port(HWND window) {
    std::string seen;
    while_modal_window("ERROR", [&] { SendMessageA(GetDlgItem(window, IDC_CONNECT), BM_CLICK, 0, 0); },
                       [&](HWND box) { seen = field_text_of(box, 0xFFFF); }, IDOK);  // a message box's text
    return seen;
}

// The simulator dies with the port open: commands go nowhere and reads fail, but the
// window goes on; Disconnect works, and Connect works again once the simulator is back
// on the same path.
TEST_F(LineFaults, SimulatorKilledMidSessionLeavesTheWindowWorking) {
    start();
    start_steps();
    step_reqa();
    std::string error;
    ASSERT_TRUE(kill_sim(&error)) << error;

    EXPECT_FALSE(press(IDC_HLTA, 1000));
    DWORD before = GetTickCount();
    pump_for(1000);  // a hundred ticks reading the dead line
    EXPECT_LT(GetTickCount() - before, 4000u) << "the ticks block on the dead line";
    click(IDC_CLEAR_DATA);
    EXPECT_EQ("", text(IDC_ATQA));

    click(IDC_CONNECT);
    EXPECT_EQ(0, link_state.connected);
    EXPECT_EQ(TITLE + " - CLOSE", window_text(window));
    EXPECT_EQ("Connect", text(IDC_CONNECT));
    EXPECT_TRUE(enabled(window, IDC_PORT));
    EXPECT_TRUE(enabled(window, IDC_BAUD));

    // Still gone: the one error box, and the window stays disconnected.
    EXPECT_EQ("PORT OPEN ERROR", connect_to_absent_port(window));
    EXPECT_EQ(0, link_state.connected);
    EXPECT_EQ(TITLE + " - CLOSE", window_text(window));

    ASSERT_TRUE(restart_sim("", &error)) << error;
    click(IDC_CONNECT);
    ASSERT_EQ(1, link_state.connected);
    EXPECT_EQ(TITLE + " - OPEN", window_text(window));
    EXPECT_EQ("Disconnect", text(IDC_CONNECT));
    EXPECT_FALSE(enabled(window, IDC_PORT));
    start_steps();
    step_reqa();
    EXPECT_EQ(std::vector<std::string>({"02 01 21 DD"}), commands_seen());
}

// 999 characters in the send field, of every kind (every 8-bit value but NUL: control
// characters, line breaks, punctuation, letters past F, the upper half), with spaces
// mixed in: `digits` characters that are not spaces, which give (digits + 1) / 2 bytes.
// Up to 254 bytes go out in one frame of at most 258 bytes; more are refused and send
// nothing.
struct LongInput {
    int digits;
    bool sent;
};

class LineFaultsLongExchange : public Session, public ::testing::WithParamInterface<LongInput> {};

std::string field_of_every_kind(int digits) {
    std::string text;
    int next = 1;
    for (int i = 0; i < 999; ++i) {
        // Spaces spread evenly between the digits.
        bool digit = (long long)(i + 1) * digits / 999 > (long long)i * digits / 999;
        if (!digit) {
            text += ' ';
            continue;
        }
        if (next == ' ') ++next;
        text += char(next);
        next = next == 255 ? 1 : next + 1;
    }
    return text;
}

TEST_P(LineFaultsLongExchange, NeitherCrashesNorSendsAnOverlongFrame) {
    const LongInput& input = GetParam();
    start();
    start_steps();
    activate_card_1();

    const int bytes = (input.digits + 1) / 2;  // a lone last digit is a byte of its own
    const std::string typed = field_of_every_kind(input.digits);
    set_text(IDC_SEND, typed);
    ASSERT_EQ(typed, text(IDC_SEND)) << "the field did not keep the text";
    expected["Send"] = typed;
    EXPECT_EQ(input.sent, press(IDC_EXCHANGE, input.sent ? 5000 : 1000));

    std::vector<Bytes> exchanges;
    for (const Bytes& command : commands_in(read_trace())) {
        EXPECT_LE(command.size(), 258u);
        if (command.size() > 2 && command[2] == CMD_EXCHANGE) exchanges.push_back(command);
    }
    if (input.sent) {
        ASSERT_EQ(1u, exchanges.size());
        const Bytes& frame = exchanges[0];
        EXPECT_EQ(size_t(bytes) + 4, frame.size());
        EXPECT_EQ(uint8_t(bytes + 1), frame[1]);
        EXPECT_EQ(frame_of(CMD_EXCHANGE, Bytes(frame.begin() + 3, frame.end() - 1)), frame)
            << "bad checksum";
    } else {
        EXPECT_EQ(0u, exchanges.size());
    }

    // The window goes on: the next command is answered as usual.
    expected = fields();
    step(IDC_DESELECT_A, {}, {{IDC_RESPONSE, "00"}, {IDC_DATA, NO_DATA_TEXT}});
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfCharacter, LineFaultsLongExchange,
                         ::testing::Values(LongInput{505, true}, LongInput{508, true},
                                           LongInput{509, false}, LongInput{999, false}));

}  // namespace
