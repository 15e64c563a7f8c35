// The ATR that PC/SC (part 3) builds for a contactless card, from what activation learnt.
#pragma once

#include <cstdint>

enum : uint32_t {
    MAX_ATR = 33,         // pcsc-lite's MAX_ATR_SIZE
    MAX_ATS = 254,        // TL is one byte and counts itself
    MAX_HISTORICAL = 15,  // the ATR's T0 has four bits for their count
};

enum CardKind {
    CARD_ISO4_A,      // Type A with ISO/IEC 14443-4 (SAK bit 20), also when MIFARE Classic too
    CARD_MIFARE_1K,   // MIFARE Classic without ISO/IEC 14443-4
    CARD_MIFARE_2K,   // SAK 19: no card name of its own in PC/SC part 3
    CARD_MIFARE_4K,
    CARD_MIFARE_MINI,
    CARD_TYPE_A_OTHER,  // SAK 00: no MIFARE Classic memory, no ISO/IEC 14443-4 (Ultralight family)
    CARD_TYPE_B,
};

// What a wake-up, SELECT and RATS (Type A) or WUPB (Type B) told about the card.
struct CardInfo {
    bool type_b = false;
    uint8_t id[4] = {};      // UID (Type A) or PUPI (Type B)
    uint8_t sak = 0;         // Type A
    uint8_t ats[MAX_ATS] = {};
    uint32_t ats_count = 0;  // 0: none read
    uint8_t bit_rate = 0;    // Type B: REQB/WUPB data byte 4
    uint8_t protocol = 0;    // Type B: data byte 5, the ISO14443-4 byte
};

CardKind card_kind(const CardInfo& card);
// Whether MIFARE Classic authentication, read and write apply (SAK bit 08, Type A).
bool card_has_mifare(const CardInfo& card);

// The historical bytes of an ATS (TL T0 [TA] [TB] [TC] historical...): found by T0's
// presence bits, within TL and the bytes there are. Sets *offset and *count (0 when the
// ATS has none or is cut short).
void ats_historical(const uint8_t* ats, uint32_t n, uint32_t* offset, uint32_t* count);

// Writes the ATR into atr (MAX_ATR bytes) and returns its length.
uint32_t build_atr(const CardInfo& card, uint8_t* atr);
