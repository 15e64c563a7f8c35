#include "sim/type_a.h"

#include "sim/status.h"

static bool is_type_a(const Card& card) { return card.in_field && !card.type_b; }

static bool lax(const Field& field) { return has_profile(field.rules, MODULE_LAX); }

// One request frame on the air; the cards it woke, or none. Whether a card answers hangs
// on its own state alone (falling back changes only that card and which card is addressed),
// so one pass takes the cards in turn.
static bool request_once(Field& field, bool wakes_halted, uint8_t atqa[2]) {
    bool answered = false;
    for (size_t i = 0; i < field.cards.size(); ++i) {
        Card& card = field.cards[i];
        if (!is_type_a(card)) continue;
        if (card.state == CARD_READY || card.state == CARD_ACTIVE) {
            card_fall_back(field, (int)i);
            if (!lax(field)) continue;  // the request was an unexpected frame to it: no answer
        }
        if (card.state == CARD_IDLE || (wakes_halted && card.state == CARD_HALT)) {
            card.from_halt = card.state == CARD_HALT;
            card.state = CARD_READY;
            atqa[0] |= card.atqa[0];
            atqa[1] |= card.atqa[1];
            answered = true;
        }
    }
    return answered;
}

uint8_t type_a_request(Field& field, bool wakeup, uint8_t atqa[2]) {
    bool wakes_halted = wakeup ? !has_quirk(field.quirks, QUIRK_WUPA_IGNORED)
                               : has_quirk(field.quirks, QUIRK_HALTED_ANSWERS_REQA);
    atqa[0] = atqa[1] = 0;
    bool answered = request_once(field, wakes_halted, atqa);
    // The cards that took the first frame as unexpected have fallen back and hear the second.
    if (!answered && has_profile(field.rules, MODULE_RETRY)) answered = request_once(field, wakes_halted, atqa);
    return answered ? ST_OK : ST_NO_CARD;
}

bool anticollision_precedes(const uint8_t* a, const uint8_t* b) {
    for (int i = 0; i < ID_SIZE; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            int bit_a = (a[i] >> bit) & 1;
            int bit_b = (b[i] >> bit) & 1;
            if (bit_a != bit_b) return bit_a < bit_b;
        }
    }
    return false;
}

int active_type_a(const Field& field) {
    if (field.selected < 0) return -1;
    const Card& card = field.cards[field.selected];
    return (!card.type_b && card.state == CARD_ACTIVE) ? field.selected : -1;
}

bool type_a_stays_ready(const Field& field, const Card& card) {
    return card.stays_ready || lax(field) || has_profile(field.rules, MODULE_STAY_READY);
}

// The READY Type A cards fall back, but for those that stay READY after losing a SELECT
// where keep_stayers is set.
static void fall_back_ready(Field& field, bool keep_stayers) {
    for (size_t i = 0; i < field.cards.size(); ++i) {
        const Card& card = field.cards[i];
        if (!is_type_a(card) || card.state != CARD_READY) continue;
        if (keep_stayers && type_a_stays_ready(field, card)) continue;
        card_fall_back(field, (int)i);
    }
}

uint8_t type_a_select(Field& field, int* index) {
    int active = active_type_a(field);
    if (active >= 0) card_fall_back(field, active);
    bool same_card = has_quirk(field.quirks, QUIRK_SELECT_SAME_CARD);
    int best = -1;
    for (size_t i = 0; i < field.cards.size() && !(same_card && best >= 0); ++i) {
        const Card& card = field.cards[i];
        if (!is_type_a(card) || (card.state != CARD_READY && !same_card)) continue;
        if (best < 0 || anticollision_precedes(card.id, field.cards[best].id)) best = (int)i;
    }
    if (best < 0) return ST_NO_CARD;
    card_activate(field, best);
    fall_back_ready(field, /*keep_stayers=*/true);  // the cards that lost
    *index = best;
    return ST_OK;
}

void type_a_other_frame(Field& field) {
    if (lax(field)) return;
    fall_back_ready(field, /*keep_stayers=*/false);
}

bool type_a_frame_sent(const Field& field) {
    return active_type_a(field) >= 0 || !has_profile(field.rules, MODULE_SELECTED_ONLY);
}

uint8_t type_a_halt(Field& field) {
    if (!type_a_frame_sent(field)) return ST_NO_CARD;
    // Every card in the field hears it: to a READY card it is an unexpected frame.
    fall_back_ready(field, /*keep_stayers=*/false);
    int active = active_type_a(field);
    // In the ISO/IEC 14443-4 layer HLTA is not a valid block: the card ignores it.
    if (active < 0 || field.cards[active].protocol_on) return ST_NO_CARD;
    card_halt_served(field, active);
    if (has_quirk(field.quirks, QUIRK_HLTA_HALTS_ALL))
        for (size_t i = 0; i < field.cards.size(); ++i)
            if (is_type_a(field.cards[i])) card_halt(field, (int)i);
    return ST_OK;
}

uint8_t type_a_rats(Field& field, Bytes* ats) {
    int active = active_type_a(field);
    if (active < 0) return ST_NO_CARD;
    Card& card = field.cards[active];
    if (card.ats.empty() || card.protocol_on) return ST_WRONG_STATE;
    card.protocol_on = true;
    card.apdus = 0;
    card.auth_sector = -1;
    *ats = card.ats;
    return ST_OK;
}

uint8_t type_a_iso4_byte(const Card& card) { return card.ats.empty() ? 0x00 : 0x01; }
