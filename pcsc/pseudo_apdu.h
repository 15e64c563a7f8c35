// PC/SC part 3's pseudo-APDUs (class FF), which the reader answers itself, and the status
// words it gives them.
#pragma once

#include <cstdint>

#include "reader/status_words.h"

enum : uint16_t {
    SW_END_OF_DATA = 0x6282,           // Le asked for more than there is
    SW_FAILED = 0x6300,                // refused authentication, failed read or write
    SW_SECURITY_NOT_SATISFIED = 0x6982,// the block's sector is not authenticated
    SW_READER_KEY_UNSUPPORTED = 0x6983,
    SW_KEY_TYPE_UNKNOWN = 0x6986,      // also: secured transmission not supported
    SW_KEY_NUMBER_INVALID = 0x6988,    // also: non-volatile key memory not available
    SW_KEY_LENGTH_WRONG = 0x6989,
    SW_NOT_SUPPORTED = 0x6A81,         // function not supported (for this card)
    SW_WRONG_PARAMETERS = 0x6B00,
    SW_WRONG_LE = 0x6C00,              // low byte: the exact length
};

enum : uint32_t {
    KEY_SLOTS = 2,        // volatile key slots 00 and 01
    MIFARE_KEY_SIZE = 6,
    MIFARE_BLOCK_SIZE = 16,
};

enum PseudoKind {
    PSEUDO_REFUSED,        // answered with sw at once: malformed or not supported
    PSEUDO_GET_UID,        // FF CA 00 00 Le
    PSEUDO_GET_HISTORICAL, // FF CA 01 00 Le
    PSEUDO_LOAD_KEY,       // FF 82 00 nn 06 key
    PSEUDO_AUTHENTICATE,   // FF 86 00 00 05 01 00 block 60 nn
    PSEUDO_READ_BINARY,    // FF B0 00 block 10
    PSEUDO_UPDATE_BINARY,  // FF D6 00 block 10 data
};

struct PseudoApdu {
    PseudoKind kind = PSEUDO_REFUSED;
    uint16_t sw = SW_WRONG_LENGTH;  // PSEUDO_REFUSED
    uint32_t le = 0;                // GET DATA: 1 to 256 (Le 00 is 256)
    uint8_t key_slot = 0;
    uint8_t key[MIFARE_KEY_SIZE] = {};
    uint8_t block = 0;
    uint8_t data[MIFARE_BLOCK_SIZE] = {};
};

inline bool is_pseudo_apdu(const uint8_t* apdu, uint32_t n) { return n > 0 && apdu[0] == 0xFF; }

// Reads a class FF command APDU (short lengths only). What the bytes alone decide is
// refused here; what needs the card or the key slots is left to the caller.
PseudoApdu parse_pseudo_apdu(const uint8_t* apdu, uint32_t n);

// The answer for GET DATA: the bytes, cut or refused by Le, then the status word. Writes
// into out (count + 2 bytes) and returns the length.
uint32_t answer_with_le(const uint8_t* bytes, uint32_t count, uint32_t le, uint8_t* out);
// Writes a bare status word; returns 2.
uint32_t answer_sw(uint16_t sw, uint8_t* out);
