// The slot in a field of several cards, as the simulator's default deck holds them: a
// MIFARE Classic card with ISO/IEC 14443-4 (SAK 28) first in anticollision order, a MIFARE
// Classic 1K, an ISO/IEC 14443-4 card and a Type B card. Every card hears every frame, so
// these show whether the slot keeps to its own card, and whether a card that left is told
// from one that refused.
#include <gtest/gtest.h>

#include "pcsc/slot_reason.h"
#include "slot_fixture.h"

namespace {

const char* const READ_4 = "FF B0 00 04 10";
const char* const BLOCK_4 = "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 90 00";
const char* const PPSE_ANSWER = "6F 01 AA 90 00";

FakeCard type_a(const char* uid, uint8_t sak, const char* ats = "") {
    FakeCard c;
    const std::vector<uint8_t> id = hex(uid);
    memcpy(c.id, id.data(), 4);
    c.sak = sak;
    c.ats = hex(ats);
    for (int i = 0; i < 16; ++i) c.blocks[4][i] = (uint8_t)(0x40 + i);
    return c;
}

enum { DUAL = 0, MIFARE = 1, ISO4 = 2, TYPE_B = 3 };

class Field : public SlotFixture {
protected:
    void SetUp() override {
        module.fallback_answers = GetParam();
        module.card = type_a("A4 3B 1C 72", 0x28, "06 75 77 81 02 80");
        module.more.push_back(type_a("5E 82 D9 10", 0x08));
        module.more.push_back(type_a("C7 19 6F 2B", 0x20, "05 78 80 70 02"));
        FakeCard b;
        b.type_b = true;
        b.id[0] = 0x3F, b.id[1] = 0x9A, b.id[2] = 0x52, b.id[3] = 0xE6;
        module.more.push_back(b);
        slot_init(slot, module.port(), 115200);
    }
    std::string uid() { return send("FF CA 00 00 00"); }
    // pcscd's polls for ms, every 400 ms; whether every one found the card.
    bool present_for(double ms) {
        bool all = true;
        for (double t = 0; t < ms; t += 400) {
            module.clock_ms += 400;
            all = present() && all;
        }
        return all;
    }
};

}  // namespace

TEST_P(Field, DualCardGoesFromMifareBackToApdus) {
    ASSERT_EQ(slot_power_up(slot), SLOT_OK);
    EXPECT_EQ(uid(), "A4 3B 1C 72 90 00");
    EXPECT_EQ(send(KEY_FF), "90 00");
    EXPECT_EQ(send(AUTH_4), "90 00");
    EXPECT_EQ(send(READ_4), BLOCK_4);
    EXPECT_EQ(send(SELECT_PPSE), PPSE_ANSWER) << "the SELECT went to another card";
    EXPECT_EQ(module.apdus.size(), 1u);
    EXPECT_EQ(send(AUTH_4), "90 00");
    EXPECT_EQ(send(READ_4), BLOCK_4);
    EXPECT_TRUE(module.card.state == FAKE_ACTIVE) << "the dual card holds the session";
}

TEST_P(Field, IdleMifareSessionIsKeptThroughThePolls) {
    ASSERT_EQ(slot_power_up(slot), SLOT_OK);
    EXPECT_EQ(send(KEY_FF), "90 00");
    EXPECT_EQ(send(AUTH_4), "90 00");
    EXPECT_TRUE(present_for(5000)) << "a present card was reported absent";
    EXPECT_TRUE(slot.powered);
    EXPECT_EQ(send(READ_4), BLOCK_4);
    EXPECT_EQ(uid(), "A4 3B 1C 72 90 00");
}

TEST_P(Field, ACardThatEntersLeavesTheSlotsCardWhereItIs) {
    // The first card is away when the slot takes the second one; it comes back in use.
    module.remove(DUAL);
    ASSERT_TRUE(present());
    ASSERT_EQ(slot_power_up(slot), SLOT_OK);
    EXPECT_EQ(uid(), "5E 82 D9 10 90 00");
    module.add(DUAL);
    if (GetParam()) GTEST_SKIP() << "cards that answer the request they fall back on hide those behind them";
    EXPECT_TRUE(present_for(2000));
    EXPECT_EQ(send(KEY_FF), "90 00");
    EXPECT_EQ(send(AUTH_4), "90 00");
    EXPECT_EQ(send(READ_4), BLOCK_4);
    EXPECT_TRUE(present_for(2000));
    EXPECT_EQ(uid(), "5E 82 D9 10 90 00");
    ASSERT_EQ(slot_power_down(slot), SLOT_OK);
    ASSERT_EQ(slot_power_up(slot), SLOT_OK) << "a reset keeps to the card";
    EXPECT_EQ(uid(), "5E 82 D9 10 90 00");
    EXPECT_EQ(text(slot.atr, slot.atr_count), "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A");
}

TEST_P(Field, TheSlotsCardLeavingIsARemovalThenTheNextCardComes) {
    ASSERT_EQ(slot_power_up(slot), SLOT_OK);
    module.remove(DUAL);
    EXPECT_FALSE(present());
    EXPECT_TRUE(slot.note.gone);
    EXPECT_TRUE(slot.note.other);
    EXPECT_EQ(text(slot.note.other_card.id, 4), "5E 82 D9 10");
    EXPECT_TRUE(present());
    ASSERT_EQ(slot_power_up(slot), SLOT_OK);
    EXPECT_EQ(uid(), "5E 82 D9 10 90 00");
}

TEST_P(Field, ACardPoweredDownThroughAnotherHandleIsStillThere) {
    // pcscd powers the card down for one handle (SCARD_UNPOWER_CARD) while another keeps it
    // (SCARD_LEAVE_CARD): that handle's next command finds the card.
    ASSERT_EQ(slot_power_up(slot), SLOT_OK);
    EXPECT_EQ(send(SELECT_PPSE), PPSE_ANSWER);
    ASSERT_EQ(slot_power_down(slot), SLOT_OK);
    EXPECT_EQ(send(SELECT_PPSE), PPSE_ANSWER);
    EXPECT_TRUE(present());
}

TEST_P(Field, ACardGoneIsAnsweredAsGoneNotAsARefusal) {
    ASSERT_EQ(slot_power_up(slot), SLOT_OK);
    EXPECT_EQ(send(KEY_FF), "90 00");
    EXPECT_EQ(send(AUTH_4), "90 00");
    EXPECT_EQ(send(READ_4), BLOCK_4);
    module.remove(DUAL);
    SlotResult r;
    EXPECT_NE(send(READ_4, &r), "63 00") << "a refusal's status word for a card that left";
    EXPECT_EQ(r, SLOT_NO_CARD);
    module.add(DUAL);
    EXPECT_FALSE(present()) << "pcscd marked the reader empty: the next poll must say so, "
                               "else it never sees the card come back";
    EXPECT_TRUE(present());
    // And a refusal is still one while the card is there.
    ASSERT_EQ(slot_power_up(slot), SLOT_OK);
    EXPECT_EQ(send(KEY_FF), "90 00");
    EXPECT_EQ(send("FF 86 00 00 05 01 00 04 60 01"), "69 88");
    EXPECT_EQ(send("FF 82 00 01 06 00 00 00 00 00 00"), "90 00");
    EXPECT_EQ(send("FF 86 00 00 05 01 00 04 60 01"), "63 00");
    EXPECT_EQ(send(AUTH_4), "90 00");
    EXPECT_EQ(send(READ_4), BLOCK_4);
}

TEST_P(Field, ATransmitNeverSaysNoCardWhileTheCardAnswers) {
    // Each way in: the answer is the card's, or an error of the transmit that leaves the
    // next poll to find the card, never "no card" with the card in the field.
    ASSERT_EQ(slot_power_up(slot), SLOT_OK);
    EXPECT_EQ(send(KEY_FF), "90 00");
    for (const char* apdu : {AUTH_4, READ_4, SELECT_PPSE, AUTH_4, SELECT_PPSE, "FF CA 00 00 00"}) {
        module.clock_ms += 1000;
        EXPECT_TRUE(present()) << apdu;
        SlotResult r;
        send(apdu, &r);
        EXPECT_NE(r, SLOT_NO_CARD) << apdu;
    }
}

TEST_P(Field, TheReasonsForTheLogNameTheCommandAndTheCards) {
    ASSERT_EQ(slot_power_up(slot), SLOT_OK);
    module.remove(DUAL);
    EXPECT_FALSE(present());
    EXPECT_EQ(slot_reason(slot, SLOT_OK), "card A4 3B 1C 72 did not answer: it left; card 5E 82 D9 10 answered in its place");
    module.dead = true;
    bool p = true;
    EXPECT_EQ(slot_presence(slot, &p), SLOT_OK) << "no card reported: silence is an empty field";
    EXPECT_EQ(slot_reason(slot, SLOT_TIMEOUT).rfind("no answer to WUPA within ", 0), 0u) << slot_reason(slot, SLOT_TIMEOUT);
    EXPECT_EQ(slot.note.failure, SLOT_TIMEOUT) << "and the note says the module was silent";
}

INSTANTIATE_TEST_SUITE_P(Fallback, Field, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? std::string("CardAnswersTheRequest") : std::string("CardStaysSilent");
                         });
