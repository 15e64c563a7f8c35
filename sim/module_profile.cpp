/*
 * Gives each module profile its command-line name and help line; row n must describe enumerator n,
 * since a name's index serves as the profile.
 */
#include "sim/module_profile.h"

const NamedEntry MODULE_PROFILES[MODULE_PROFILE_COUNT] = {
    {"lax", "every card answers REQA and WUPA as if it were IDLE; cards that lose a SELECT stay READY"},
    {"retry", "a REQA or WUPA no card answers is sent once more (also in REQ_SEL_AUTH_READ)"},
    {"stay-ready", "Type A cards that lose a SELECT stay READY until a frame not meant for them"},
    {"selected-only", "HLTA, RATS and the MIFARE commands go out only while a card is selected"},
};
