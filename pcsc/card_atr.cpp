// PC/SC part 3's ATRs for contactless cards: 3B 8n 80 01, historical bytes, TCK.
#include "pcsc/card_atr.h"

#include <cstring>

namespace {

// The storage card's historical bytes up to the card name: 80 (status indicator follows
// as a compact TLV), 4F 0C (application identifier, 12 bytes): RID A0 00 00 03 06, the
// standard (03: ISO/IEC 14443 A part 3), then two bytes of card name and four RFU.
const uint8_t STORAGE_PREFIX[] = {0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03};

uint32_t finish_atr(const uint8_t* historical, uint32_t count, uint8_t* atr) {
    if (count > MAX_HISTORICAL) count = MAX_HISTORICAL;
    uint32_t n = 0;
    atr[n++] = 0x3B;
    atr[n++] = (uint8_t)(0x80 | count);  // TD1 follows
    atr[n++] = 0x80;                     // TD1: T=0 announced, TD2 follows
    atr[n++] = 0x01;                     // TD2: T=1
    memcpy(atr + n, historical, count);
    n += count;
    uint8_t tck = 0;
    for (uint32_t i = 1; i < n; ++i) tck ^= atr[i];
    atr[n++] = tck;
    return n;
}

}  // namespace

CardKind card_kind(const CardInfo& card) {
    if (card.type_b) return CARD_TYPE_B;
    if (card.sak & 0x20) return CARD_ISO4_A;
    if (card.sak & 0x08) {
        // 18 is the 4K; 19, with the bit that tells a Mini from a 1K, the 2K.
        if ((card.sak & 0x18) == 0x18) return (card.sak & 0x01) ? CARD_MIFARE_2K : CARD_MIFARE_4K;
        if (card.sak & 0x01) return CARD_MIFARE_MINI;
        return CARD_MIFARE_1K;
    }
    return CARD_TYPE_A_OTHER;
}

bool card_has_mifare(const CardInfo& card) { return !card.type_b && (card.sak & 0x08) != 0; }

void ats_historical(const uint8_t* ats, uint32_t n, uint32_t* offset, uint32_t* count) {
    *offset = 0;
    *count = 0;
    if (n < 2) return;
    uint32_t end = ats[0] < n ? ats[0] : n;  // TL counts itself; never past what came
    if (end < 2) return;
    const uint8_t t0 = ats[1];
    uint32_t at = 2;
    for (uint8_t bit = 0x10; bit <= 0x40; bit <<= 1)
        if (t0 & bit) ++at;
    if (at >= end) return;
    *offset = at;
    *count = end - at;
}

uint32_t build_atr(const CardInfo& card, uint8_t* atr) {
    uint8_t historical[MAX_HISTORICAL] = {};
    uint32_t count = 0;
    const CardKind kind = card_kind(card);
    if (kind == CARD_ISO4_A) {
        uint32_t offset, n;
        ats_historical(card.ats, card.ats_count, &offset, &n);
        if (n > MAX_HISTORICAL) n = MAX_HISTORICAL;
        memcpy(historical, card.ats + offset, n);
        count = n;
    } else if (kind == CARD_TYPE_B) {
        // Application data (not in the module's answer), protocol info, MBLI/CID.
        const uint8_t b[8] = {0, 0, 0, 0, card.bit_rate, card.protocol, 0, 0};
        memcpy(historical, b, sizeof b);
        count = sizeof b;
    } else {
        memcpy(historical, STORAGE_PREFIX, sizeof STORAGE_PREFIX);
        count = sizeof STORAGE_PREFIX;
        uint8_t name = 0x03;  // MIFARE Ultralight
        // PC/SC part 3 names no MIFARE Classic 2K: its ATR says a part 3 storage card and
        // leaves the name 00 00 rather than call it a 1K or a 4K, which its block count is not.
        if (kind == CARD_MIFARE_2K) name = 0x00;
        if (kind == CARD_MIFARE_1K) name = 0x01;
        if (kind == CARD_MIFARE_4K) name = 0x02;
        if (kind == CARD_MIFARE_MINI) name = 0x26;
        historical[count++] = 0x00;
        historical[count++] = name;
        count += 4;  // RFU, zeros
    }
    return finish_atr(historical, count, atr);
}
