// ISO/IEC 14443-3 Type A activation: REQA, WUPA, SELECT(anticollision), HLTA, RATS.
#pragma once

#include <cstdint>

#include "sim/card.h"

const uint8_t SAK_UID_NOT_COMPLETE = 0x04;  // the cascade bit: more UID follows

// REQA (wakeup false) wakes IDLE cards, WUPA (wakeup true) IDLE and HALT cards. A READY or
// ACTIVE Type A card takes a request as an unexpected frame: it falls back and does not
// answer it (a lax module's cards answer it as if IDLE). A retrying module sends a request
// no card answered once more. atqa gets the answers of all woken cards ORed together, as
// they overlap on the air.
uint8_t type_a_request(Field& field, bool wakeup, uint8_t atqa[2]);

// True when UID a wins bit-wise anticollision over UID b: bits are sent UID0 first,
// least significant bit first, and on a collision the reader takes the 0 branch.
bool anticollision_precedes(const uint8_t* a, const uint8_t* b);

// SELECT(anticollision): the ACTIVE Type A card falls back, then the READY card that
// anticollision resolves first becomes ACTIVE. *index gets it. The READY cards that lost
// fall back at once, or stay READY where the card (or the module's profile) keeps them.
uint8_t type_a_select(Field& field, int* index);

// Whether a READY Type A card that loses a SELECT stays READY: the deck says so for the
// card, or the module's profile keeps every such card.
bool type_a_stays_ready(const Field& field, const Card& card);

// A Type A frame that is neither a request nor SELECT: READY Type A cards take it as an
// unexpected frame and fall back (on a lax module they keep waiting for SELECT).
void type_a_other_frame(Field& field);
// Whether a frame for the selected Type A card goes out on the air: always, but on a
// module that sends them only while a card is selected (--module selected-only).
bool type_a_frame_sent(const Field& field);

// HLTA: the ACTIVE Type A card goes to HALT, unless its ISO/IEC 14443-4 layer runs (then
// it ignores the frame); READY Type A cards fall back.
uint8_t type_a_halt(Field& field);

// RATS: the ACTIVE Type A card starts its ISO/IEC 14443-4 layer and gives its ATS.
uint8_t type_a_rats(Field& field, Bytes* ats);

// The addressed card if it is an ACTIVE Type A card, otherwise -1.
int active_type_a(const Field& field);

// Data byte 5 of the SELECT answer: 01 for a card with an ISO/IEC 14443-4 layer, else 00.
uint8_t type_a_iso4_byte(const Card& card);
