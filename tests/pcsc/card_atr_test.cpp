/*
 * A card's identification bytes are turned into the ATR a PC/SC reader reports, and the result is
 * compared with whole ATRs. A CardInfo goes in; ats_historical finds the part of the ATS that
 * build_atr carries over for an ISO/IEC 14443-4 card, while storage cards get a fixed form that
 * names them by SAK. The last test checks how the SAK alone decides a card's kind and whether it
 * takes MIFARE commands.
 */
#include <gtest/gtest.h>

#include "hex.h"
#include "pcsc/card_atr.h"

namespace {

CardInfo type_a(uint8_t sak, const std::string& ats = "") {
    CardInfo c;
    c.sak = sak;
    const std::vector<uint8_t> a = hex(ats);
    // Nothing bounds this copy, so an ATS given here has to fit c.ats; the longest in use is 21
    // bytes.
    std::copy(a.begin(), a.end(), c.ats);
    c.ats_count = (uint32_t)a.size();
    return c;
}

std::string atr_of(const CardInfo& c) {
    uint8_t atr[MAX_ATR];
    const uint32_t n = build_atr(c, atr);
    return text(atr, n);
}

}  // namespace

// T0 bits 10, 20 and 40 announce TA, TB and TC. With 75 all three are there, so the historical
// bytes start at 1 + 1 + 3 = 5, and TL 6 leaves 6 - 5 = 1. With 20 only TB is there: start 3, and
// TL 7 leaves 4.
TEST(AtsHistorical, FoundByT0sPresenceBits) {
    struct Case {
        const char* ats;
        uint32_t offset, count;
    } cases[] = {
        {"06 75 77 81 02 80", 5, 1},        // TA TB TC, one historical byte
        {"05 78 80 70 02", 0, 0},           // TA TB TC, none left
        {"07 20 81 41 42 43 44", 3, 4},     // only TB
        {"06 40 02 41 42 43", 3, 3},        // only TC
        {"05 00 41 42 43", 2, 3},           // no interface bytes
        {"07 75 77 81 02 80", 5, 1},        // TL past the bytes that came: cut to them
        {"04 75 77 81 02 80", 0, 0},        // TL ends inside the interface bytes
        {"06 05 C1 C2 C3 C4 EE EE", 2, 4},  // bytes past TL are not the ATS's
        {"01", 0, 0},                       // TL alone
        {"", 0, 0},
        {"00 75", 0, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> ats = hex(c.ats);
        // 99 is no expected result, so a count that was never written fails even where 0 is right.
        uint32_t offset = 99, count = 99;
        ats_historical(ats.data(), (uint32_t)ats.size(), &offset, &count);
        EXPECT_EQ(count, c.count) << c.ats;
        // With no historical bytes the offset points at nothing, so it is not compared.
        if (c.count) {
            EXPECT_EQ(offset, c.offset) << c.ats;
        }
    }
}

// ATRs of PC/SC part 3, with the TCK worked out by hand.
TEST(Atr, AsPcscPart3BuildsThem) {
    CardInfo b;
    b.type_b = true;
    b.bit_rate = 0x00;
    b.protocol = 0x81;
    // Only two fields differ, which shows where they land: 50 and 71 are the fifth and sixth
    // historical bytes, and the TCK follows, 88 ^ 80 ^ 01 ^ 50 ^ 71 = 28.
    CardInfo b71 = b;
    b71.bit_rate = 0x50;
    b71.protocol = 0x71;
    struct Case {
        const char* what;
        CardInfo card;
        const char* atr;
    } cases[] = {
        {"MIFARE Classic 1K", type_a(0x08),
         "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A"},
        {"MIFARE Classic 1K, SAK 88", type_a(0x88),
         "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A"},
        {"MIFARE Classic 4K", type_a(0x18),
         "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 02 00 00 00 00 69"},
        {"MIFARE Mini", type_a(0x09),
         "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 26 00 00 00 00 4D"},
        {"MIFARE Classic 2K: a storage card, no name", type_a(0x19),
         "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 00 00 00 00 00 6B"},
        {"ISO/IEC 14443-4, one historical byte", type_a(0x20, "06 75 77 81 02 80"),
         "3B 81 80 01 80 80"},
        {"MIFARE Classic with ISO/IEC 14443-4 speaks APDUs", type_a(0x28, "06 75 77 81 02 80"),
         "3B 81 80 01 80 80"},
        {"ISO/IEC 14443-4, no historical bytes", type_a(0x20, "05 78 80 70 02"), "3B 80 80 01 01"},
        {"ISO/IEC 14443-4, only TB", type_a(0x20, "07 20 81 41 42 43 44"),
         "3B 84 80 01 41 42 43 44 01"},
        {"Type B, protocol 81", b, "3B 88 80 01 00 00 00 00 00 81 00 00 88"},
        {"Type B, bit rate 50, protocol 71", b71, "3B 88 80 01 00 00 00 00 50 71 00 00 28"},
    };
    for (const Case& c : cases) EXPECT_EQ(atr_of(c.card), c.atr) << c.what;
}

// T0 of an ATR counts historical bytes in its low four bits, so 15 is the most it can announce;
// the other four of the 19 are dropped.
TEST(Atr, HistoricalBytesStopAtFifteen) {
    std::string ats = "15 00";  // TL 21: 19 historical bytes
    for (int i = 0; i < 19; ++i) ats += " 41";
    uint8_t atr[MAX_ATR];
    const uint32_t n = build_atr(type_a(0x20, ats), atr);
    ASSERT_EQ(n, 4u + 15u + 1u);
    EXPECT_EQ(atr[1], 0x8F);
    uint8_t tck = 0;
    // The TCK covers everything from T0 up to the byte before it, without the leading 3B. Here
    // that is 8F ^ 80 ^ 01 ^ 41 = 4F, as fifteen equal bytes leave one of them.
    for (uint32_t i = 1; i + 1 < n; ++i) tck ^= atr[i];
    EXPECT_EQ(atr[n - 1], tck);
}

// SAK bit 20 means ISO/IEC 14443-4 and bit 08 MIFARE Classic. 28 has both: its kind is the ISO
// one, so it gets APDUs, and card_has_mifare still says yes.
TEST(CardKind, FromSak) {
    struct Case {
        uint8_t sak;
        CardKind kind;
        bool mifare;
    } cases[] = {
        {0x08, CARD_MIFARE_1K, true},   {0x18, CARD_MIFARE_4K, true},
        {0x09, CARD_MIFARE_MINI, true}, {0x20, CARD_ISO4_A, false},
        {0x28, CARD_ISO4_A, true},      {0x00, CARD_TYPE_A_OTHER, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(card_kind(type_a(c.sak)), c.kind) << (int)c.sak;
        EXPECT_EQ(card_has_mifare(type_a(c.sak)), c.mifare) << (int)c.sak;
    }
}
