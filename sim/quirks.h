// Faults a reader module could have, raised one by one with --quirk NAME, so that a
// module check can be shown to catch each. Off by default: the simulator then behaves
// as a sound module does.
#pragma once

#include <cstdint>
#include <string>

#include "sim/named_table.h"

enum Quirk {
    QUIRK_LEN_SHORT,           // every answer's LEN one short; all bytes sent, CHK over them
    QUIRK_BAD_CHK_LONG,        // answers with LEN over 16 get a wrong CHK
    QUIRK_DOUBLE_ANSWER,       // every answer sent twice
    QUIRK_BAD_CHK_ACCEPTED,    // a command with a bad CHK is run as if good
    QUIRK_UNKNOWN_OK,          // an unknown command code gets 00
    QUIRK_LENGTH_UNCHECKED,    // a known command with the wrong data length gets 00
    QUIRK_MUTE_AFTER_ERROR,    // after an error answer to a malformed or unknown command, silence once
    QUIRK_ATQA_SWAPPED,        // REQA/WUPA answer the ATQA bytes swapped
    QUIRK_SAK_CASCADE,         // SELECT answers a SAK with bit 04 (UID not complete)
    QUIRK_HALTED_ANSWERS_REQA, // REQA wakes HALT cards
    QUIRK_WUPA_IGNORED,        // WUPA does not wake HALT cards
    QUIRK_SELECT_SAME_CARD,    // SELECT always takes the first Type A card in the field
    QUIRK_AUTH_FAIL_STAYS,     // a failed authentication leaves the card selected
    QUIRK_KEY_REFUSED,         // every MF_AUTH is refused as a wrong key
    QUIRK_WRITE_IGNORED,       // MF_WRITE answers 00 and stores nothing
    QUIRK_AUTH_ALL_SECTORS,    // an authentication opens every sector
    QUIRK_ATS_TL_WRONG,        // the ATS's TL one more than its length
    QUIRK_APDU_BAD_SW,         // an exchange's last two bytes are 00 00
    QUIRK_DESELECT_REFUSED,    // DESELECT answers 08 and the card stays in its protocol
    QUIRK_REQB_SHORT,          // REQB/WUPB answer the PUPI only
    QUIRK_ATTRIB_REFUSED,      // ATTRIB answers 08 and activates nothing
    QUIRK_HLTB_IGNORED,        // HLTB answers 00 but the card stays in the round
    QUIRK_RSAR_NEXT_BLOCK,     // REQ_SEL_AUTH_READ reads the block after the one asked
    QUIRK_LATE_200MS,          // every answer 200 ms late
    QUIRK_HLTA_HALTS_ALL,      // HLTA halts every Type A card in the field, not only the selected one
    QUIRK_ATTRIB_ANY_PUPI,     // ATTRIB with a PUPI no card has activates the READY Type B card
    QUIRK_HLTB_ANY_PUPI,       // HLTB with a PUPI no card has halts the awake Type B card
    QUIRK_APDU_SECOND_FAILS,   // in an ISO/IEC 14443-4 session every APDU after the first gets 01
    QUIRK_LEN_ZERO,            // every failed answer is sent as the empty frame 02 00 FF
    QUIRK_READ_SHORT,          // MF_READ answers 15 of the block's 16 bytes
    QUIRK_NO_CARD_ATQA,        // a REQA or WUPA no card answers gets 00 with ATQA 00 00
    QUIRK_HALTED_STILL_SERVED, // a card halted by HLTA or DESELECT still takes READ, WRITE and APDUs
    QUIRK_COUNT
};

// Each quirk's name, as given to --quirk, and the fault it raises.
extern const NamedEntry QUIRKS[QUIRK_COUNT];

// The quirk of that name, or -1.
inline int quirk_by_name(const std::string& name) { return index_by_name(QUIRKS, QUIRK_COUNT, name); }
// Every name, ", " between them.
inline std::string quirk_names() { return names_of(QUIRKS, QUIRK_COUNT); }

struct Quirks {
    uint64_t raised = 0;     // bit n: quirk n
    bool mute_next = false;  // mute-after-error: the next command goes unanswered
};

inline bool has_quirk(const Quirks& quirks, Quirk quirk) { return (quirks.raised >> quirk) & 1u; }
inline void raise_quirk(Quirks& quirks, Quirk quirk) { quirks.raised |= uint64_t(1) << quirk; }
