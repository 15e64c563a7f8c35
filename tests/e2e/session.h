// The real main window connected on COM1 to the real simulator, started afresh for each
// test with the options the test names.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/simulator.h"
#include "tests/win32/tester_window.h"

// The default deck: three Type A cards and one Type B card, key A the tester's start key.
const char* const UID_CARD_1 = "A4 3B 1C 72 ";  // MIFARE Classic 1K + ISO/IEC 14443-4, resolved first
const char* const UID_CARD_2 = "5E 82 D9 10 ";  // MIFARE Classic 4K
const char* const UID_CARD_3 = "C7 19 6F 2B ";  // ISO/IEC 14443-4
const char* const PUPI_CARD_4 = "3F 9A 52 E6 ";
// The payment directory's FCI and 90 00, the first card's answer to the start SELECT.
const char* const PAYMENT_FCI =
    "6F 1A 84 0E 31 50 41 59 2E 53 59 53 2E 44 44 46 30 31 A5 08 88 01 01 5F 2D 02 65 6E 90 00 ";

// Every field of the main window by its label, results and inputs.
using Fields = std::map<std::string, std::string>;
using FieldTexts = std::vector<std::pair<int, std::string>>;

class Session : public TesterWindow {
protected:
    // The simulator is the far end of COM1; the peer of the pty tests is not used.
    void SetUp() override {}

    // Restarts the simulator with these options and opens the main window connected to it.
    void start(const std::string& sim_options = "") {
        std::string error;
        ASSERT_TRUE(restart_sim(sim_options, &error)) << error;
        open_window();
        ASSERT_NO_FATAL_FAILURE(connect());
    }

    void open_window() {
        reset_program_state();
        window = CreateDialogParamW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDD_MAIN), NULL,
                                    main_window_proc, 0);
        ASSERT_NE(nullptr, window);
        ShowWindow(window, SW_SHOW);
    }

    Fields fields();

    // Presses a button and waits until the answer has been shown (RESPONSE is marked
    // first, and every answer, good or bad, writes it). False if none came.
    bool press(int control, int timeout_ms = 5000);
    // Types into the input fields, presses, and checks every field: the expected ones
    // changed (the typed ones included), all others as they were. A RESPONSE expected as
    // MODULE_FAILURE is the failure value the simulator's transcript shows it answered.
    void step(int control, const FieldTexts& typed, const FieldTexts& shown);
    Fields expected;  // what step() checks against; taken from the window by start_steps()
    void start_steps() { expected = fields(); }

    // The first steps of most sessions, each checked with step(): REQA; REQA and SELECT
    // of the first card of the default deck; those and RATS.
    void step_reqa();
    void step_select_card_1();
    void activate_card_1();

    // REQA, SELECT, RATS, the start value's Exchange Block and DESELECT with the first
    // card of the default deck, each checked with step().
    void type_a_session();

    // The commands sent so far, as the simulator logged them.
    std::vector<std::string> commands_seen();
};

std::string field_name(int control);
// The status byte of the simulator's last answer ("03"), from its transcript.
std::string last_answer_status();

const char* const NO_DATA_TEXT = " ";  // DATA for an answer without data bytes
// RESPONSE for a command the module failed: whatever value it gave, not 00.
const char* const MODULE_FAILURE = "(the module's failure value)";
// The commands of type_a_session(), as sent.
extern const std::vector<std::string> TYPE_A_SESSION_COMMANDS;
extern const char* const START_EXCHANGE_FRAME;
