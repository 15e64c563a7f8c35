// The ISO/IEC 7816-4 status words that both a card's application (the simulator's) and a
// reader answering pseudo-APDUs itself (the PC/SC driver) give: one definition for the two
// peers, in the layer both stand on.
#pragma once

#include <cstdint>

enum : uint16_t {
    SW_OK = 0x9000,
    SW_WRONG_LENGTH = 0x6700,
};
