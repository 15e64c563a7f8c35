/*
 * Answers a command APDU by checking its header bytes in turn and then comparing its name with the
 * card's applications, the first failed check deciding the status word.
 */
#include "sim/apdu.h"

#include <cstring>

static Bytes status_word(uint16_t sw) { return Bytes{(uint8_t)(sw >> 8), (uint8_t)sw}; }

// SELECT: P1 04 selects by DF name; P2 00 answers the FCI, 0C answers nothing.
static Bytes select_by_name(const Card& card, const uint8_t* apdu, size_t n) {
    if (apdu[2] != 0x04 || (apdu[3] != 0x00 && apdu[3] != 0x0C)) return status_word(SW_WRONG_P1P2);
    if (n < 5) return status_word(SW_WRONG_LENGTH);
    size_t lc = apdu[4];
    // Five header bytes, Lc data bytes and at most one byte after them: a 14-byte name needs n to
    // be 19 or 20.
    if (lc == 0 || (n != 5 + lc && n != 6 + lc)) return status_word(SW_WRONG_LENGTH);
    for (const Application& app : card.applications) {
        if (app.name.size() != lc || memcmp(app.name.data(), apdu + 5, lc) != 0) continue;
        // P2 0C leaves the data empty, so the answer is then just the status word.
        Bytes answer = apdu[3] == 0x00 ? app.fci : Bytes{};
        answer.push_back(SW_OK >> 8);
        answer.push_back(SW_OK & 0xFF);
        return answer;
    }
    return status_word(SW_NOT_FOUND);
}

Bytes apdu_respond(const Card& card, const uint8_t* apdu, size_t n) {
    if (n < 4) return status_word(SW_WRONG_LENGTH);
    if (apdu[0] != CLA_INTERINDUSTRY) return status_word(SW_CLA_UNKNOWN);
    if (apdu[1] != INS_SELECT) return status_word(SW_INS_UNKNOWN);
    return select_by_name(card, apdu, n);
}
