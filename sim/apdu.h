// The small ISO/IEC 7816-4 application behind an ISO/IEC 14443-4 card: SELECT by DF
// name of the card's applications; everything else is refused with a status word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/status_words.h"
#include "sim/card.h"

enum : uint16_t {
    SW_WRONG_P1P2 = 0x6A86,
    SW_NOT_FOUND = 0x6A82,
    SW_INS_UNKNOWN = 0x6D00,
    SW_CLA_UNKNOWN = 0x6E00,
};

// The one class the application takes: interindustry, no secure messaging, basic channel.
const uint8_t CLA_INTERINDUSTRY = 0x00;
const uint8_t INS_SELECT = 0xA4;

// The response APDU (data, SW1, SW2) to one command APDU.
Bytes apdu_respond(const Card& card, const uint8_t* apdu, size_t n);
