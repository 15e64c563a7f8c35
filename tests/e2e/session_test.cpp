// Whole operator sessions against the simulator's default deck: every press is checked
// against every field of the window, and the frames sent against the simulator's log.
#include "tests/e2e/session.h"

namespace {

TEST_F(Session, TypeAActivationExchangeAndDeselect) {
    start();
    start_steps();
    EXPECT_EQ("", expected["RESPONSE"]);  // a fresh window
    type_a_session();
    // Deselected, the card no longer takes blocks.
    step(IDC_EXCHANGE, {}, {{IDC_RESPONSE, MODULE_FAILURE}, {IDC_DATA, NO_DATA_TEXT}, {IDC_RESP, ""}});

    std::vector<std::string> sent = TYPE_A_SESSION_COMMANDS;
    sent.push_back(START_EXCHANGE_FRAME);
    EXPECT_EQ(sent, commands_seen());
}

TEST_F(Session, MifareAuthenticationWriteAndReadBack) {
    start();
    start_steps();
    step_select_card_1();
    // Block 4 opens sector 1 with the start key and the UID the SELECT put in its field.
    step(IDC_MF_AUTH, {{IDC_BLOCK, "04"}}, {{IDC_RESPONSE, "00"}, {IDC_DATA, NO_DATA_TEXT}});
    const std::string zeros = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ";
    step(IDC_MF_READ, {}, {{IDC_RESPONSE, "00"}, {IDC_DATA, zeros}, {IDC_READ_DATA, zeros}});
    const std::string written = "01 23 45 67 89 AB CD EF 10 32 54 76 98 BA DC FE ";
    step(IDC_MF_WRITE, {{IDC_WRITE_DATA, "0123456789abcdef 1032547698badcfe"}},
         {{IDC_RESPONSE, "00"}, {IDC_DATA, NO_DATA_TEXT}});
    step(IDC_MF_READ, {}, {{IDC_RESPONSE, "00"}, {IDC_DATA, written}, {IDC_READ_DATA, written}});
    // Sector 2 is not the authenticated one: the status shows and the read field empties.
    step(IDC_MF_READ, {{IDC_BLOCK, "08"}}, {{IDC_RESPONSE, MODULE_FAILURE}, {IDC_DATA, NO_DATA_TEXT}, {IDC_READ_DATA, ""}});

    EXPECT_EQ(std::vector<std::string>(
                  {"02 01 21 DD", "02 01 24 DA",
                   "02 0D 26 60 04 3C 5A 7E 91 B4 D2 A4 3B 1C 72 D0", "02 02 27 04 D2",
                   "02 12 28 04 01 23 45 67 89 AB CD EF 10 32 54 76 98 BA DC FE C9",
                   "02 02 27 04 D2", "02 02 27 08 CE"}),
              commands_seen());
}

// The four stages in one command, with nothing typed: block 0 of the card resolved first
// among the IDLE ones. Card 1, still selected, takes the request as unexpected and stays
// silent, so the combined command reaches card 2; card 1 is IDLE again for the next one.
// The ATQA and Type A ISO14443-4 fields from an earlier activation are emptied.
TEST_F(Session, ReqSelAuthReadWithTheStartValues) {
    start();
    start_steps();
    step_select_card_1();
    // Card 2 is a MIFARE Classic 4K: its manufacturer block holds the BCC, SAK 18 and ATQA.
    const std::string block_0 = std::string(UID_CARD_2) + "15 18 04 00 62 63 64 65 66 67 68 69 ";
    step(IDC_REQ_SEL_AUTH_READ, {},
         {{IDC_RESPONSE, "00"}, {IDC_DATA, UID_CARD_2 + block_0}, {IDC_UID, UID_CARD_2},
          {IDC_READ_DATA, block_0}, {IDC_ATQA, ""}, {IDC_A_ISO4, ""}});
    // A wrong key fails the third stage (on card 1): status only, UID and block emptied.
    step(IDC_REQ_SEL_AUTH_READ, {{IDC_KEY, "FF FF FF FF FF FF"}},
         {{IDC_RESPONSE, MODULE_FAILURE}, {IDC_DATA, NO_DATA_TEXT}, {IDC_UID, ""}, {IDC_READ_DATA, ""}});

    EXPECT_EQ(std::vector<std::string>({"02 01 21 DD", "02 01 24 DA",
                                        "02 09 32 60 00 3C 5A 7E 91 B4 D2 39",
                                        "02 09 32 60 00 FF FF FF FF FF FF 6A"}),
              commands_seen());
}

// REQB, ATTRIB with the PUPI and ISO14443-4 byte the REQB answer showed, HLTB; the halted
// card then answers only the wake-up.
TEST_F(Session, TypeBRequestAttribAndHalt) {
    start();
    start_steps();
    const std::string reqb_data = std::string(PUPI_CARD_4) + "00 81 ";
    step(IDC_REQB, {},
         {{IDC_RESPONSE, "00"}, {IDC_DATA, reqb_data}, {IDC_PUPI, PUPI_CARD_4}, {IDC_B_ISO4, "81 "}});
    step(IDC_ATTRIB, {}, {{IDC_RESPONSE, "00"}, {IDC_DATA, NO_DATA_TEXT}});
    step(IDC_HLTB, {}, {{IDC_RESPONSE, "00"}, {IDC_DATA, NO_DATA_TEXT}});
    step(IDC_REQB, {}, {{IDC_RESPONSE, MODULE_FAILURE}, {IDC_DATA, NO_DATA_TEXT}, {IDC_PUPI, ""}, {IDC_B_ISO4, ""}});
    step(IDC_WUPB_HALT, {},
         {{IDC_RESPONSE, "00"}, {IDC_DATA, reqb_data}, {IDC_PUPI, PUPI_CARD_4}, {IDC_B_ISO4, "81 "}});

    EXPECT_EQ(std::vector<std::string>({"02 01 51 AD", "02 06 53 3F 9A 52 E6 81 14",
                                        "02 05 54 3F 9A 52 E6 95", "02 01 51 AD", "02 01 52 AC"}),
              commands_seen());
}

}  // namespace
