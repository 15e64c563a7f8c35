// ISO/IEC 14443-3 Type B activation: REQB, WUPB, ATTRIB, HLTB.
#pragma once

#include <cstdint>

#include "sim/card.h"

enum {
    TYPE_B_ANSWER_SIZE = 6,     // PUPI[4], bit-rate byte, ISO14443-4 byte
    PROTOCOL_TYPE_MASK = 0x0F,  // of the ISO14443-4 byte: the protocol type (bit 0: ISO/IEC 14443-4)
};

// REQB (wakeup false) wakes IDLE Type B cards, WUPB IDLE and HALT ones; READY Type B
// cards first fall back, and an ACTIVE one keeps its session and does not answer. The answer is that of the woken card with the
// lowest PUPI (bytes compared from the first): PUPI, then its two protocol-info bytes.
uint8_t type_b_request(Field& field, bool wakeup, uint8_t answer[TYPE_B_ANSWER_SIZE]);

// ATTRIB (PUPI[4], ISO14443-4 byte): the READY card with that PUPI becomes ACTIVE with
// its ISO/IEC 14443-4 layer running, when the byte's protocol type is the card's own.
uint8_t type_b_attrib(Field& field, const uint8_t* data);

// HLTB: the READY or ACTIVE Type B card with this PUPI goes to HALT.
uint8_t type_b_halt(Field& field, const uint8_t* pupi);
