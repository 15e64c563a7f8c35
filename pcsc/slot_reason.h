// What the slot met, in words for pcscd's log: why a call failed, why a card counts as gone.
#pragma once

#include <string>

#include "pcsc/card_slot.h"

// The reason for r after the call that left slot.note; "" for SLOT_OK with nothing to say.
std::string slot_reason(const CardSlot& slot, SlotResult r);
// "card A4 3B 1C 72" or "Type B card 3F 9A 52 E6".
std::string card_words(const CardInfo& card);
