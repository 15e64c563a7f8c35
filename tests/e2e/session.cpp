/*
 * Drives the window one button at a time and compares every listed field after each press. A step
 * first folds the typed and shown texts into the expected map, then presses and compares the whole
 * window with it, so a field that changed unasked fails too. The map carries over from step to
 * step, so it must be taken from the window before the first one. The canned card sequences are
 * chains of such steps, while the status and command lists come from the simulator's trace
 * instead.
 */
#include "tests/e2e/session.h"

namespace {

const std::pair<int, const char*> FIELD_NAMES[] = {
    {IDC_ATQA, "ATQA"},     {IDC_UID, "UID"},         {IDC_A_ISO4, "A ISO14443-4"},
    {IDC_ATS, "ATS"},       {IDC_READ_DATA, "read data"}, {IDC_PUPI, "PUPI"},
    {IDC_B_ISO4, "B ISO14443-4"}, {IDC_RESP, "Resp"}, {IDC_RESPONSE, "RESPONSE"},
    {IDC_DATA, "DATA"},     {IDC_SEND, "Send"},       {IDC_BLOCK, "block"},
    {IDC_KEY, "key"},       {IDC_WRITE_DATA, "write data"},
};

const char* const MARK = "(waiting)";

}  // namespace

std::string field_name(int control) {
    for (const auto& field : FIELD_NAMES) {
        if (field.first == control) return field.second;
    }
    return std::to_string(control);
}

Fields Session::fields() {
    Fields all;
    for (const auto& field : FIELD_NAMES) all[field.second] = text(field.first);
    return all;
}

// The marker makes an answer visible even when it repeats the previous RESPONSE text, such as 00
// after 00.
bool Session::press(int control, int timeout_ms) {
    set_text(IDC_RESPONSE, MARK);
    click(control);
    bool shown = wait_until([&] { return text(IDC_RESPONSE) != MARK; }, timeout_ms);
    pump_for(30);  // a few more ticks: a second answer would show up here
    return shown;
}

void Session::step(int control, const FieldTexts& typed, const FieldTexts& shown) {
    for (const auto& field : typed) {
        set_text(field.first, field.second);
        expected[field_name(field.first)] = field.second;
    }
    for (const auto& field : shown) expected[field_name(field.first)] = field.second;
    ASSERT_TRUE(press(control)) << "no answer to " << window_text(GetDlgItem(window, control));
    // The real status replaces the placeholder in the map itself, so later steps compare RESPONSE
    // with that value.
    if (expected["RESPONSE"] == MODULE_FAILURE) {
        expected["RESPONSE"] = last_answer_status();
        EXPECT_NE("00", expected["RESPONSE"]) << "after " << window_text(GetDlgItem(window, control));
    }
    EXPECT_EQ(expected, fields()) << "after " << window_text(GetDlgItem(window, control));
}

// LEN 14 hex is 20: the command byte 60 and 19 data bytes. The last byte, 30, is the checksum.
const char* const START_EXCHANGE_FRAME =
    "02 14 60 00 A4 04 00 0E 31 50 41 59 2E 53 59 53 2E 44 44 46 30 31 30";
const std::vector<std::string> TYPE_A_SESSION_COMMANDS = {
    "02 01 21 DD", "02 01 24 DA", "02 01 25 D9", START_EXCHANGE_FRAME, "02 01 61 9D"};

void Session::step_reqa() {
    step(IDC_REQA, {}, {{IDC_RESPONSE, "00"}, {IDC_DATA, "04 00 "}, {IDC_ATQA, "04 00 "}});
}

void Session::step_select_card_1() {
    step_reqa();
    step(IDC_SELECT, {},
         {{IDC_RESPONSE, "00"}, {IDC_DATA, std::string("28 ") + UID_CARD_1 + "01 "},
          {IDC_UID, UID_CARD_1}, {IDC_A_ISO4, "01 "}});
}

void Session::activate_card_1() {
    step_select_card_1();
    step(IDC_RATS, {},
         {{IDC_RESPONSE, "00"}, {IDC_DATA, "06 75 77 81 02 80 "}, {IDC_ATS, "06 75 77 81 02 80 "}});
}

void Session::type_a_session() {
    activate_card_1();
    step(IDC_EXCHANGE, {}, {{IDC_RESPONSE, "00"}, {IDC_DATA, PAYMENT_FCI}, {IDC_RESP, PAYMENT_FCI}});
    step(IDC_DESELECT_A, {}, {{IDC_RESPONSE, "00"}, {IDC_DATA, NO_DATA_TEXT}});
}

std::string last_answer_status() {
    std::string status = "??";
    // The simulator may write its transcript line just after the answer itself.
    wait_until([&] {
        std::vector<TraceLine> trace = read_trace();
        if (trace.empty() || trace.back().command || trace.back().bytes.size() < 3) return false;
        status = hex_of(Bytes(1, trace.back().bytes[2]));
        return true;
    }, 2000);
    return status;
}

std::vector<std::string> Session::commands_seen() {
    std::vector<std::string> seen;
    for (const Bytes& command : commands_in(read_trace())) seen.push_back(hex_of(command));
    return seen;
}
