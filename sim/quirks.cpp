/*
 * Keeps the table of the simulator's faults, each a name and a line saying what goes wrong, and
 * looks names up in it. The rows only describe the faults; nothing here carries them out. Both
 * functions walk the table from its start, so row order decides the number a name yields and the
 * order in which names are listed.
 */
#include "sim/quirks.h"

// A row's position is the number quirk_by_name returns, so inserting a row in the middle renumbers
// those after it. Too many rows for QUIRK_COUNT do not compile, but too few do, leaving zeroed
// entries at the end.
const QuirkInfo QUIRKS[QUIRK_COUNT] = {
    {"len-short", "every answer's LEN is one short (all bytes sent, CHK over them)"},
    {"bad-chk-long", "answers with LEN over 16 get a wrong CHK"},
    {"double-answer", "every answer is sent twice"},
    {"bad-chk-accepted", "a command with a bad CHK is run and answered as if good"},
    {"unknown-ok", "an unknown command code gets status 00, no data"},
    {"length-unchecked", "a known command with the wrong data length gets status 00"},
    {"mute-after-error", "after an error answer to a malformed or unknown command, the next command gets no answer"},
    {"atqa-swapped", "REQA and WUPA answer the two ATQA bytes swapped"},
    {"sak-cascade", "SELECT answers a SAK with bit 04 (UID not complete) set"},
    {"halted-answers-reqa", "a HALT card still answers REQA"},
    {"wupa-ignored", "WUPA does not wake HALT cards"},
    {"select-same-card", "SELECT always answers with the first Type A card in the field, whatever its state"},
    {"auth-fail-stays", "a failed authentication leaves the card selected"},
    {"key-refused", "every MF_AUTH is refused with status 02, the wrong-key status"},
    {"write-ignored", "MF_WRITE answers 00 but stores nothing"},
    {"auth-all-sectors", "an authentication opens every sector"},
    {"ats-tl-wrong", "the ATS's TL is one more than its length"},
    {"apdu-bad-sw", "an exchange's last two bytes are replaced by 00 00"},
    {"deselect-refused", "DESELECT answers 08 and the card stays in its protocol"},
    {"reqb-short", "REQB and WUPB answer without the protocol info bytes"},
    {"attrib-refused", "ATTRIB answers 08 and activates no card"},
    {"hltb-ignored", "HLTB answers 00 but the card stays in the round and still answers REQB"},
    {"rsar-next-block", "REQ_SEL_AUTH_READ reads the block after the one asked"},
    {"late-200ms", "every answer is 200 ms late"},
    {"hlta-halts-all", "HLTA halts every Type A card in the field, not only the selected one"},
    {"attrib-any-pupi", "ATTRIB with a PUPI no card has activates the READY Type B card"},
    {"hltb-any-pupi", "HLTB with a PUPI no card has halts the awake Type B card"},
    {"apdu-second-fails", "every APDU after the first in an ISO/IEC 14443-4 session gets status 01"},
    {"len-zero", "every failed answer is sent as the empty frame 02 00 FF, without its status"},
    {"read-short", "MF_READ answers 15 of the block's 16 bytes"},
    {"no-card-atqa", "a REQA or WUPA no card answers gets status 00 with ATQA 00 00"},
    {"halted-still-served", "a card halted by HLTA or DESELECT still takes MF_READ, MF_WRITE and APDUs"},
};

// Whole names are compared, case included: "double-answer" gives 2, while "double" gives -1. Check
// for -1 before using the result as an index.
int quirk_by_name(const std::string& name) {
    for (int i = 0; i < QUIRK_COUNT; ++i)
        if (name == QUIRKS[i].name) return i;
    return -1;
}

std::string quirk_names() {
    std::string names;
    // The separator is added only once names holds text, so none leads or trails. The std::string
    // wrapper matters because the conditional yields a plain pointer, and + cannot join two of
    // those.
    for (const QuirkInfo& quirk : QUIRKS) names += (names.empty() ? "" : ", ") + std::string(quirk.name);
    return names;
}
