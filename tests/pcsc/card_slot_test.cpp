// The slot's rules against a fake module whose card keeps the ISO/IEC 14443-3 states, once
// with a card that answers the request it falls back on and once with one that stays silent.
#include <gtest/gtest.h>

#include "slot_fixture.h"

namespace {

// Blocks 4 and 5 share sector 1, so one authentication opens both, and their different contents
// show which one was read.
FakeCard mifare_card() {
    FakeCard c;
    c.sak = 0x08;
    for (int i = 0; i < 16; ++i) c.blocks[4][i] = (uint8_t)(0x40 + i);
    for (int i = 0; i < 16; ++i) c.blocks[5][i] = (uint8_t)(0x50 + i);
    return c;
}

// The ATS has a single historical byte, 80, which is what the ATR and GET DATA with P1 01 must
// show.
FakeCard iso4_card() {
    FakeCard c;
    c.id[0] = 0xE2;
    c.sak = 0x20;
    c.ats = hex("06 75 77 81 02 80");
    return c;
}

// SAK 28 is the MIFARE bit 08 plus the ISO bit 20; the block contents of mifare_card stay, so both
// sides of the card can be used in one test.
FakeCard dual_card() {
    FakeCard c = mifare_card();
    c.sak = 0x28;
    c.ats = hex("06 75 77 81 02 80");
    return c;
}

// The four id bytes stand for the PUPI, which GET DATA returns where a type A card gives its UID.
FakeCard type_b_card() {
    FakeCard c;
    c.type_b = true;
    c.id[0] = 0x3F, c.id[1] = 0x9A, c.id[2] = 0x52, c.id[3] = 0xE6;
    c.protocol = 0x81;
    return c;
}

// Each TEST_P below runs twice, with GetParam() telling the fake whether its card answers the
// fallback request. The expected results are the same in both runs.
class Slot : public SlotFixture {
protected:
    // The slot is not started here, since each test picks its own card and calls start or restart
    // first.
    void SetUp() override { module.fallback_answers = GetParam(); }
    void start(const FakeCard& card) {
        module.card = card;
        slot_init(slot, module.port(), 115200);
    }
    // A fresh module, with this run's card behaviour, and a fresh slot.
    void restart(const FakeCard& card) {
        // Replacing the module also wipes its clock, its command log and fallback_answers, so the
        // run's parameter has to be set again.
        module = FakeModule{};
        module.fallback_answers = GetParam();
        start(card);
    }
    // A failed ASSERT leaves only this helper, not the test that called it, so later failures in
    // the same test may follow from this one.
    void power_up() {
        ASSERT_EQ(slot_power_up(slot), SLOT_OK);
        ASSERT_TRUE(slot.powered);
    }
    // The key must be in the reader before it can be named: AUTH_4 alone gives 69 88. Afterwards
    // blocks 4 to 7 are open.
    void authenticate() {
        EXPECT_EQ(send(KEY_FF), "90 00");
        EXPECT_EQ(send(AUTH_4), "90 00");
    }
};

}  // namespace

TEST_P(Slot, PowerUpGivesEachKindsAtrAndLeavesTheCardHalted) {
    struct Case {
        const char* what;
        FakeCard card;
        const char* atr;
    } cases[] = {
        {"MIFARE Classic 1K", mifare_card(), "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A"},
        {"ISO/IEC 14443-4", iso4_card(), "3B 81 80 01 80 80"},
        {"MIFARE with ISO/IEC 14443-4", dual_card(), "3B 81 80 01 80 80"},
        {"Type B", type_b_card(), "3B 88 80 01 00 00 00 00 00 81 00 00 88"},
    };
    for (const Case& c : cases) {
        restart(c.card);
        ASSERT_EQ(slot_power_up(slot), SLOT_OK) << c.what;
        EXPECT_EQ(text(slot.atr, slot.atr_count), c.atr) << c.what;
        // Reading the ATS takes a RATS, which puts the card in an ISO session; power-up has to end
        // that session again for the card to be in HALT here.
        EXPECT_EQ(module.card.state, FAKE_HALT) << c.what << ": the session starts at the first use";
        EXPECT_FALSE(module.card.iso4) << c.what;
    }
}

// A 4K card: its ATR names it, and READ BINARY and UPDATE BINARY reach block 255, the
// trailer of its last sector of 16 blocks, once block 240 authenticated that sector.
TEST_P(Slot, AFourKCardIsNamedAndItsLastBlockIsReached) {
    FakeCard card = mifare_card();
    card.sak = 0x18;
    for (int i = 0; i < 16; ++i) card.blocks[255][i] = (uint8_t)(0xF0 + i);
    for (int i = 0; i < 16; ++i) card.blocks[250][i] = (uint8_t)(0xA0 + i);
    start(card);
    power_up();
    EXPECT_EQ(text(slot.atr, slot.atr_count), "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 02 00 00 00 00 69");
    EXPECT_EQ(send(KEY_FF), "90 00");
    // The five data bytes are version 01, block 00 F0, key type 60 and key slot 00. Block 240 lies
    // in sector 32 + (240 - 128) / 16 = 39, which spans blocks 240 to 255.
    EXPECT_EQ(send("FF 86 00 00 05 01 00 F0 60 00"), "90 00");
    EXPECT_EQ(send("FF B0 00 FF 10"), "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF 90 00");
    EXPECT_EQ(send("FF B0 00 FA 10"), "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF 90 00");
    EXPECT_EQ(send("FF D6 00 FA 10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"), "90 00");
    // Looking into the fake's memory shows that the write reached the card, not only that it was
    // answered with 90 00.
    EXPECT_EQ(text(module.card.blocks[250], 16), "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    // Block 239 is in sector 38: another authentication.
    EXPECT_EQ(send("FF B0 00 EF 10"), "69 82");
}

TEST_P(Slot, NoCardNoPowerUp) {
    start(mifare_card());
    module.remove();
    EXPECT_EQ(slot_power_up(slot), SLOT_NO_CARD);
    EXPECT_FALSE(slot.powered);
    EXPECT_FALSE(present());
}

TEST_P(Slot, CardsComingAndGoingAreSeenUnpowered) {
    start(iso4_card());
    EXPECT_TRUE(present());
    EXPECT_TRUE(present()) << "a probe leaves the card where the next one finds it";
    module.remove();
    EXPECT_FALSE(present());
    module.add();
    EXPECT_TRUE(present());
    // A probe wakes the card and has to halt it again, or the next probe would meet it in another
    // state.
    EXPECT_EQ(module.card.state, FAKE_HALT);
}

TEST_P(Slot, Iso4SessionSurvivesPresenceChecks) {
    start(iso4_card());
    power_up();
    EXPECT_EQ(send(SELECT_PPSE), "6F 01 AA 90 00");
    ASSERT_TRUE(module.card.iso4);
    // The count is taken once the session is open; presence checks after this point must be
    // answered from what the slot knows, without asking the card.
    const size_t sent = module.codes.size();
    for (int i = 0; i < 20; ++i) {
        module.clock_ms += 400;  // pcscd's poll, for 8 s
        EXPECT_TRUE(present());
    }
    EXPECT_EQ(module.codes.size(), sent) << "no command may reach a card in its session";
    // The card's own refusal, 6D 00, is handed through as an answer, and shows that the session is
    // still alive after the 8 seconds.
    EXPECT_EQ(send("00 B2 01 0C 00"), "6D 00");
    EXPECT_EQ(module.apdus.size(), 2u);
    EXPECT_EQ(module.count(CMD_RATS), 2u) << "one at power-up for the ATS, one for the session";
}

TEST_P(Slot, RemovedIso4CardIsSeenAtItsNextUse) {
    start(iso4_card());
    power_up();
    send(SELECT_PPSE);
    module.remove();
    SlotResult r;
    send(SELECT_PPSE, &r);
    // The module still answers and reports that the card did not, which is a card error and not
    // the time-out of a dead line. The failure makes the slot look for the card, and finding none
    // takes the power away.
    EXPECT_EQ(r, SLOT_CARD_ERROR);
    EXPECT_FALSE(present());
    EXPECT_FALSE(slot.powered);
    module.add();
    EXPECT_TRUE(present()) << "a card put back is a new card";
}

TEST_P(Slot, FailedExchangeOfAPresentCardNeverReportsItAbsent) {
    start(iso4_card());
    power_up();
    send(SELECT_PPSE);
    // Here it is the line that falls silent while the card stays in the field, so the time-out
    // says nothing about the card, and the slot must stay powered.
    module.dead = true;
    SlotResult r;
    send(SELECT_PPSE, &r);
    EXPECT_EQ(r, SLOT_TIMEOUT);
    module.dead = false;
    EXPECT_TRUE(present());
    EXPECT_TRUE(slot.powered);
    EXPECT_EQ(send(SELECT_PPSE), "6F 01 AA 90 00") << "the next use activates it again";
}

TEST_P(Slot, DeadLineIsAnErrorNotAVerdict) {
    start(mifare_card());
    module.dead = true;
    // Starts as true so that the false below is known to have been written by the call.
    bool p = true;
    EXPECT_EQ(slot_presence(slot, &p), SLOT_OK);
    EXPECT_FALSE(p) << "nothing answered, and no card was reported";
    EXPECT_EQ(slot_power_up(slot), SLOT_TIMEOUT);
    // One command from the presence check and one from power-up: neither goes on to its fallback
    // request after a time-out, which would double the wait on a dead line.
    EXPECT_EQ(module.codes.size(), 2u) << "the first time-out ends the call";
    module.dead = false;
    power_up();
    EXPECT_TRUE(present());
    module.dead = true;
    // The answer depends on what was last reported: with no card known, silence is "absent"; with
    // a card known, it is an error, so that a line fault does not look like a removal.
    EXPECT_EQ(slot_presence(slot, &p), SLOT_TIMEOUT) << "a card reported present is not judged on silence";
    slot_power_down(slot);
    EXPECT_EQ(slot_presence(slot, &p), SLOT_TIMEOUT) << "nor after pcscd powered it down";
}

TEST_P(Slot, MifareAuthenticationSurvivesIdleChecks) {
    start(mifare_card());
    power_up();
    authenticate();
    EXPECT_EQ(send("FF B0 00 04 10"), "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 90 00");
    // An idle check has to wake the card, which ends its authentication, so the slot authenticates
    // again by itself. The growing count shows this happening.
    const size_t auths = module.count(CMD_MF_AUTH);
    for (int i = 0; i < 13; ++i) {  // 5 s of polls
        module.clock_ms += 400;
        EXPECT_TRUE(present());
    }
    EXPECT_GT(module.count(CMD_MF_AUTH), auths) << "idle checks ran";
    // Block 5 is read with no new authentication from the caller, who must not notice that the
    // checks took place.
    EXPECT_EQ(send("FF B0 00 05 10"), "50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F 90 00");
}

TEST_P(Slot, MifareInUseIsNotChecked) {
    start(mifare_card());
    power_up();
    authenticate();
    const size_t sent = module.codes.size();
    // Below the idle limit the last use still vouches for the card, so no command goes out to
    // disturb it.
    module.clock_ms += IDLE_CHECK_MS / 2;
    EXPECT_TRUE(present());
    EXPECT_EQ(module.codes.size(), sent);
}

TEST_P(Slot, RemovedIdleMifareCardIsSeenByTheIdleCheck) {
    start(mifare_card());
    power_up();
    authenticate();
    module.remove();
    // Exactly the limit already counts as idle: the check runs and finds the card gone.
    module.clock_ms += IDLE_CHECK_MS;
    EXPECT_FALSE(present());
}

TEST_P(Slot, WrongKeyGives6300AndTheRightKeyThenWorks) {
    start(mifare_card());
    power_up();
    // A key of zeros goes to key slot 01 and the right one to slot 00, so the last byte of the
    // authenticate command, 01 or 00, decides between failure and success.
    EXPECT_EQ(send("FF 82 00 01 06 00 00 00 00 00 00"), "90 00");
    EXPECT_EQ(send(KEY_FF), "90 00");
    EXPECT_EQ(send("FF 86 00 00 05 01 00 04 60 01"), "63 00");
    // A failed authentication leaves no sector open, so the read is refused until the right key
    // has been used.
    EXPECT_EQ(send("FF B0 00 04 10"), "69 82") << "nothing is authenticated";
    EXPECT_EQ(send(AUTH_4), "90 00");
    EXPECT_EQ(send("FF B0 00 04 10"), "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 90 00");
}

TEST_P(Slot, RefusedOperationsChangeNothing) {
    start(mifare_card());
    power_up();
    const FakeCard before = module.card;
    // Comes before authenticate(), as that would load the key.
    EXPECT_EQ(send(AUTH_4), "69 88") << "no key loaded in slot 00";
    authenticate();
    // Counted after the authentication, so that the table runs against an open sector 1. Block 8
    // belongs to sector 2, a read of 8 bytes is not a whole block, and a UID asked for with length
    // 2 gives 6C 04, the length that would fit.
    const size_t sent = module.codes.size();
    struct Case {
        const char* apdu;
        const char* answer;
    } refused[] = {
        {"FF B0 00 08 10", "69 82"},  // another sector: the driver knows without asking
        {"FF D6 00 08 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "69 82"},
        {"FF 86 00 00 05 01 00 04 61 00", "69 86"},
        {"FF B0 00 04 08", "67 00"},
        {"FF B0 00 04", "67 00"},
        {"FF CA 00 00 02", "6C 04"},
        {"FF 86 00 00 05 01 00 04 60 05", "69 88"},
        {"FF 12 00 00 00", "6A 81"},
        {"FF CA 01 00 00", "6A 81"},  // no ATS
        {"FF", "67 00"},
    };
    for (const Case& c : refused) EXPECT_EQ(send(c.apdu), c.answer) << c.apdu;
    EXPECT_EQ(module.codes.size(), sent) << "refused without a command to the card";
    // Block 0 is the card's to refuse; the session is put back afterwards.
    EXPECT_EQ(send("FF 86 00 00 05 01 00 01 60 00"), "90 00");
    // This write does reach the card, which refuses it with an error that also ends its
    // authentication.
    EXPECT_EQ(send("FF D6 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), "63 00");
    EXPECT_EQ(memcmp(module.card.blocks, before.blocks, sizeof before.blocks), 0);
    // Block 1 can be read without another authenticate command, so the slot has restored sector 0
    // after the refusal. The fake's block was never filled, hence the zeros.
    EXPECT_EQ(send("FF B0 00 01 10"), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 90 00");
}

TEST_P(Slot, UpdateBinaryRoundTrip) {
    start(mifare_card());
    power_up();
    authenticate();
    const char* data = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";
    // Block 6 is a data block of the sector that AUTH_4 opened; block 7 would be its trailer, with
    // the keys in it.
    EXPECT_EQ(send(std::string("FF D6 00 06 10 ") + data), "90 00");
    EXPECT_EQ(send("FF B0 00 06 10"), std::string(data) + " 90 00");
    EXPECT_EQ(text(module.card.blocks[6], 16), data);
}

TEST_P(Slot, GetDataGivesUidPupiAndHistoricalBytes) {
    start(iso4_card());
    power_up();
    EXPECT_EQ(send("FF CA 00 00 00"), "E2 3B 1C 72 90 00");
    EXPECT_EQ(send("FF CA 01 00 00"), "80 90 00");
    // Asking for 6 bytes of a 4-byte UID gives the 4 there are and 62 82, whereas asking for too
    // few is refused with 6C 04.
    EXPECT_EQ(send("FF CA 00 00 06"), "E2 3B 1C 72 62 82");
    restart(type_b_card());
    power_up();
    EXPECT_EQ(send("FF CA 00 00 00"), "3F 9A 52 E6 90 00");
    // A type B card has no ATS, so there are no historical bytes to give.
    EXPECT_EQ(send("FF CA 01 00 00"), "6A 81");
}

// The card can't be in both layers at once. Each change makes the slot leave one and activate the
// card again for the other, without a power-up or an error for the caller.
TEST_P(Slot, DualCardSwitchesBetweenApdusAndMifare) {
    start(dual_card());
    power_up();
    EXPECT_EQ(send(SELECT_PPSE), "6F 01 AA 90 00");
    authenticate();
    EXPECT_EQ(send("FF B0 00 04 10"), "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 90 00");
    EXPECT_EQ(send(SELECT_PPSE), "6F 01 AA 90 00");
}

TEST_P(Slot, StorageCardTakesNoApdus) {
    start(mifare_card());
    power_up();
    const size_t sent = module.codes.size();
    EXPECT_EQ(send(SELECT_PPSE), "6A 81");
    // The refusal comes from the kind found at power-up, so the card is not disturbed by an APDU
    // it could not answer.
    EXPECT_EQ(module.codes.size(), sent);
}

TEST_P(Slot, TypeBSession) {
    start(type_b_card());
    power_up();
    EXPECT_EQ(send(SELECT_PPSE), "6F 01 AA 90 00");
    // The session is opened by the first APDU. The later checks and the second SELECT must keep
    // using it, as a fresh activation would lose the application selected on the card.
    EXPECT_EQ(module.count(CMD_ATTRIB), 1u);
    const size_t sent = module.codes.size();
    module.clock_ms += 5000;
    EXPECT_TRUE(present());
    EXPECT_EQ(module.codes.size(), sent);
    EXPECT_EQ(send(SELECT_PPSE), "6F 01 AA 90 00");
    EXPECT_EQ(slot_power_down(slot), SLOT_OK);
    EXPECT_EQ(module.card.state, FAKE_HALT) << "HLTB";
}

TEST_P(Slot, PowerDownHaltsAsTheLayerNeeds) {
    start(iso4_card());
    power_up();
    send(SELECT_PPSE);
    EXPECT_EQ(slot_power_down(slot), SLOT_OK);
    // A card in an ISO session is halted by DESELECT and does not take HLTA there; the MIFARE card
    // below, which has no such session, gets HLTA.
    EXPECT_EQ(module.codes.back(), CMD_DESELECT);
    EXPECT_EQ(module.card.state, FAKE_HALT);
    EXPECT_FALSE(slot.powered);
    restart(mifare_card());
    power_up();
    authenticate();
    EXPECT_EQ(slot_power_down(slot), SLOT_OK);
    EXPECT_EQ(module.codes.back(), CMD_HLTA);
    EXPECT_EQ(module.card.state, FAKE_HALT);
}

TEST_P(Slot, AnotherCardInTheKnownOnesPlaceIsARemoval) {
    for (bool powered : {true, false}) {
        // The card is set up anew in each round, as the last one changed its id.
        restart(mifare_card());
        power_up();
        if (!powered) slot_power_down(slot);
        EXPECT_TRUE(present());
        // A card of the same kind with one id bit changed: only comparing ids can tell it from the
        // old one.
        module.card.id[3] ^= 1;  // one card leaves, another is found in the same poll
        // One poll must say "absent" though a card is there, or the caller would go on using the
        // old card's ATR and session. The next poll may then report the new card.
        EXPECT_FALSE(present()) << (powered ? "powered" : "unpowered");
        EXPECT_TRUE(present()) << "then it is the new card";
        EXPECT_TRUE(present());
    }
}

TEST_P(Slot, OverLongApduIsRefused) {
    start(iso4_card());
    power_up();
    // Five header bytes and 255 data bytes make 260. The refusal is a slot result and not a status
    // word, so no answer of a card is made up.
    std::string apdu = "00 D6 00 00 FF";
    for (int i = 0; i < 255; ++i) apdu += " 00";
    SlotResult r;
    send(apdu, &r);
    EXPECT_EQ(r, SLOT_BAD_APDU);
}

INSTANTIATE_TEST_SUITE_P(Fallback, Slot, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             // The names show up in the test list in place of 0 and 1, so a
                             // failure tells which card behaviour it came from.
                             return i.param ? std::string("CardAnswersTheRequest") : std::string("CardStaysSilent");
                         });

TEST(CommandTimeout, CoversTheLongestAnswerAtTheRate) {
    // A byte takes 10 bits on the line, so 264 bytes at 4800 take 264 * 10000 / 4800 = 550 ms, and
    // the limit must be at least 750 ms with the 200 added. At 115200 the same bytes take about 23
    // ms, which leaves room under 250.
    EXPECT_GE(command_timeout_ms(CMD_WUPA, 0, 4800), 200 + 264 * 10000 / 4800);
    EXPECT_LE(command_timeout_ms(CMD_WUPA, 0, 115200), 250);
    // An exchange waits on the card's own work as well, so even at the fastest rate it gets 3
    // seconds or more; the upper bound is checked at the slowest rate, where the line time is
    // longest.
    EXPECT_GE(command_timeout_ms(CMD_EXCHANGE, 254, 115200), 3000);
    EXPECT_LE(command_timeout_ms(CMD_EXCHANGE, 254, 4800), 5000) << "a dead line errs within seconds";
}

// Below block 128 the sector is block / 4, so 127 gives 31. From there on it is 32 + (block - 128)
// / 16: 143 is still 32, 144 is 33, and 255 gives 32 + 7 = 39. The values sit on both sides of
// each change.
TEST(MifareSector, FourBlocksThenSixteen) {
    EXPECT_EQ(mifare_sector(0), 0u);
    EXPECT_EQ(mifare_sector(7), 1u);
    EXPECT_EQ(mifare_sector(127), 31u);
    EXPECT_EQ(mifare_sector(128), 32u);
    EXPECT_EQ(mifare_sector(143), 32u);
    EXPECT_EQ(mifare_sector(144), 33u);
    EXPECT_EQ(mifare_sector(255), 39u);
}
