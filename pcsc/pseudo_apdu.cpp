// Class FF pseudo-APDUs: their layouts and the refusals that need no card.
#include "pcsc/pseudo_apdu.h"

#include <cstring>

#include "reader/command_set.h"

namespace {

enum : uint8_t {
    INS_GET_DATA = 0xCA,
    INS_LOAD_KEYS = 0x82,
    INS_GENERAL_AUTHENTICATE = 0x86,
    INS_READ_BINARY = 0xB0,
    INS_UPDATE_BINARY = 0xD6,
};

PseudoApdu refused(uint16_t sw) {
    PseudoApdu p;
    p.kind = PSEUDO_REFUSED;
    p.sw = sw;
    return p;
}

// The short-length cases of ISO/IEC 7816-3: 1 (header), 2 (Le), 3 (Lc data), 4 (Lc data Le).
struct Body {
    bool valid;
    uint32_t lc;  // data bytes at apdu + 5
    bool has_le;
    uint32_t le;  // 1 to 256
};

Body read_body(const uint8_t* apdu, uint32_t n) {
    Body b = {false, 0, false, 0};
    if (n == 4) {
        b.valid = true;
    } else if (n == 5) {
        b.valid = true;
        b.has_le = true;
        b.le = apdu[4] == 0 ? 256 : apdu[4];
    } else if (n > 5 && apdu[4] != 0) {
        b.lc = apdu[4];
        if (n == 5 + b.lc) {
            b.valid = true;
        } else if (n == 6 + b.lc) {
            b.valid = true;
            b.has_le = true;
            b.le = apdu[n - 1] == 0 ? 256 : apdu[n - 1];
        }
    }
    return b;
}

}  // namespace

PseudoApdu parse_pseudo_apdu(const uint8_t* apdu, uint32_t n) {
    if (n < 4) return refused(SW_WRONG_LENGTH);
    const Body body = read_body(apdu, n);
    if (!body.valid) return refused(SW_WRONG_LENGTH);
    const uint8_t ins = apdu[1], p1 = apdu[2], p2 = apdu[3];
    const uint8_t* data = apdu + 5;
    PseudoApdu p;
    switch (ins) {
    case INS_GET_DATA:
        if (body.lc != 0 || !body.has_le) return refused(SW_WRONG_LENGTH);
        if (p2 != 0 || p1 > 1) return refused(SW_WRONG_PARAMETERS);
        p.kind = p1 == 0 ? PSEUDO_GET_UID : PSEUDO_GET_HISTORICAL;
        p.le = body.le;
        return p;
    case INS_LOAD_KEYS:
        if (body.lc == 0 || body.has_le) return refused(SW_WRONG_LENGTH);
        // Key structure: b8 reader key, b7 secured transmission, b6 non-volatile memory,
        // b4..b1 the reader key number (only with b7). Plain card keys in volatile memory only.
        if (p1 & 0x80) return refused(SW_READER_KEY_UNSUPPORTED);
        if (p1 & 0x40) return refused(SW_KEY_TYPE_UNKNOWN);
        if (p1 & 0x20) return refused(SW_KEY_NUMBER_INVALID);
        if (p1 != 0) return refused(SW_WRONG_PARAMETERS);
        if (p2 >= KEY_SLOTS) return refused(SW_KEY_NUMBER_INVALID);
        if (body.lc != MIFARE_KEY_SIZE) return refused(SW_KEY_LENGTH_WRONG);
        p.kind = PSEUDO_LOAD_KEY;
        p.key_slot = p2;
        memcpy(p.key, data, MIFARE_KEY_SIZE);
        return p;
    case INS_GENERAL_AUTHENTICATE:
        if (body.lc != 5 || body.has_le) return refused(SW_WRONG_LENGTH);
        if (p1 != 0 || p2 != 0) return refused(SW_WRONG_PARAMETERS);
        // Version 01, block MSB LSB, key type, key number.
        if (data[0] != 0x01 || data[1] != 0) return refused(SW_WRONG_PARAMETERS);
        // The key types are MIFARE's own codes; the module authenticates with key A only.
        if (data[3] != MF_KEY_A) return refused(SW_KEY_TYPE_UNKNOWN);
        if (data[4] >= KEY_SLOTS) return refused(SW_KEY_NUMBER_INVALID);
        p.kind = PSEUDO_AUTHENTICATE;
        p.block = data[2];
        p.key_slot = data[4];
        return p;
    case INS_READ_BINARY:
        if (body.lc != 0 || !body.has_le) return refused(SW_WRONG_LENGTH);
        if (p1 != 0) return refused(SW_WRONG_PARAMETERS);
        if (body.le != MIFARE_BLOCK_SIZE && body.le != 256) return refused(SW_WRONG_LENGTH);
        p.kind = PSEUDO_READ_BINARY;
        p.block = p2;
        return p;
    case INS_UPDATE_BINARY:
        if (body.lc != MIFARE_BLOCK_SIZE || body.has_le) return refused(SW_WRONG_LENGTH);
        if (p1 != 0) return refused(SW_WRONG_PARAMETERS);
        p.kind = PSEUDO_UPDATE_BINARY;
        p.block = p2;
        memcpy(p.data, data, MIFARE_BLOCK_SIZE);
        return p;
    default:
        return refused(SW_NOT_SUPPORTED);
    }
}

uint32_t answer_sw(uint16_t sw, uint8_t* out) {
    out[0] = (uint8_t)(sw >> 8);
    out[1] = (uint8_t)sw;
    return 2;
}

uint32_t answer_with_le(const uint8_t* bytes, uint32_t count, uint32_t le, uint8_t* out) {
    // Le 00 (256) takes whatever there is; a shorter Le is told the exact length.
    if (le == 256) {
        memcpy(out, bytes, count);
        return count + answer_sw(SW_OK, out + count);
    }
    if (le < count) return answer_sw((uint16_t)(SW_WRONG_LE | count), out);
    memcpy(out, bytes, count);
    const uint16_t sw = le > count ? (uint16_t)SW_END_OF_DATA : (uint16_t)SW_OK;
    return count + answer_sw(sw, out + count);
}
