#include "classic/access_bits.h"

// Byte 6 holds ~C2 | ~C1, byte 7 C1 | ~C3, byte 8 C3 | C2 (high nibble | low nibble),
// bit n of each nibble for group n.
bool classic_access_valid(const uint8_t access[3]) {
    const int c1 = access[1] >> 4, c2 = access[2] & 0x0F, c3 = access[2] >> 4;
    const int not_c1 = access[0] & 0x0F, not_c2 = access[0] >> 4, not_c3 = access[1] & 0x0F;
    return (c1 ^ not_c1) == 0x0F && (c2 ^ not_c2) == 0x0F && (c3 ^ not_c3) == 0x0F;
}

int classic_access_condition(const uint8_t access[3], int group) {
    const int c1 = (access[1] >> (4 + group)) & 1;
    const int c2 = (access[2] >> group) & 1;
    const int c3 = (access[2] >> (4 + group)) & 1;
    return c1 << 2 | c2 << 1 | c3;
}

void classic_access_bytes(const int conditions[4], uint8_t access[3]) {
    int c1 = 0, c2 = 0, c3 = 0;
    for (int g = 0; g < 4; ++g) {
        c1 |= (conditions[g] >> 2 & 1) << g;
        c2 |= (conditions[g] >> 1 & 1) << g;
        c3 |= (conditions[g] & 1) << g;
    }
    access[0] = (uint8_t)((~c2 & 0x0F) << 4 | (~c1 & 0x0F));
    access[1] = (uint8_t)(c1 << 4 | (~c3 & 0x0F));
    access[2] = (uint8_t)(c3 << 4 | c2);
}

static const char* const DATA_WORDS[8] = {
    "read A|B, write A|B, value ops A|B",             // 000
    "read A|B, no write, decrement A|B",              // 001
    "read A|B, no write",                             // 010
    "read B, write B",                                // 011
    "read A|B, write B",                              // 100
    "read B, no write",                               // 101
    "read A|B, write B, increment B, decrement A|B",  // 110
    "no access",                                      // 111
};
static const char* const TRAILER_WORDS[8] = {
    "key A write A, access bits read A, key B read/write A",         // 000
    "key A write A, access bits read/write A, key B read/write A",   // 001
    "key A no write, access bits read A, key B read A",              // 010
    "key A write B, access bits read A|B write B, key B write B",    // 011
    "key A write B, access bits read A|B, key B write B",            // 100
    "key A no write, access bits read A|B write B, key B no write",  // 101
    "key A no write, access bits read A|B, key B no write",          // 110
    "key A no write, access bits read A|B, key B no write",          // 111
};

const char* classic_data_access_words(int condition) { return DATA_WORDS[condition & 7]; }
const char* classic_trailer_access_words(int condition) { return TRAILER_WORDS[condition & 7]; }

const char* classic_trailer_fault(const uint8_t trailer[16]) {
    if (!classic_access_valid(trailer + 6)) return "its access bits do not check (the inverted copy differs)";
    const int condition = classic_access_condition(trailer + 6, 3);
    if (condition == 1 || condition == 3) return "";
    return "its access bits leave the sector's keys or access bits unwritable";
}

bool classic_trailer_keeps_writable(const uint8_t trailer[16]) { return *classic_trailer_fault(trailer) == 0; }
