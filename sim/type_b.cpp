#include "sim/type_b.h"

#include <cstring>

#include "sim/status.h"

static bool is_type_b(const Card& card) { return card.in_field && card.type_b; }

static bool awake(const Card& card) {
    return card.state == CARD_READY || card.state == CARD_ACTIVE;
}

static int find_awake(const Field& field, const uint8_t* pupi) {
    for (size_t i = 0; i < field.cards.size(); ++i) {
        const Card& card = field.cards[i];
        if (is_type_b(card) && awake(card) && memcmp(card.id, pupi, ID_SIZE) == 0) return (int)i;
    }
    return -1;
}

uint8_t type_b_request(Field& field, bool wakeup, uint8_t answer[TYPE_B_ANSWER_SIZE]) {
    // An ACTIVE card is in its session and takes no part in the round.
    for (size_t i = 0; i < field.cards.size(); ++i)
        if (is_type_b(field.cards[i]) && field.cards[i].state == CARD_READY) card_fall_back(field, (int)i);
    const Card* first = nullptr;
    for (Card& card : field.cards) {
        if (!is_type_b(card)) continue;
        if (card.state == CARD_IDLE || (wakeup && card.state == CARD_HALT)) {
            card.from_halt = card.state == CARD_HALT;
            card.state = CARD_READY;
            if (!first || memcmp(card.id, first->id, ID_SIZE) < 0) first = &card;
        }
    }
    if (!first) return ST_NO_CARD;
    memcpy(answer, first->id, ID_SIZE);
    answer[4] = first->bit_rate;
    answer[5] = first->protocol;
    return ST_OK;
}

// The awake Type B card a module that does not match PUPIs takes: the first in the field.
static int any_awake(const Field& field) {
    for (size_t i = 0; i < field.cards.size(); ++i)
        if (is_type_b(field.cards[i]) && awake(field.cards[i])) return (int)i;
    return -1;
}

uint8_t type_b_attrib(Field& field, const uint8_t* data) {
    int index = find_awake(field, data);
    if (index < 0 && has_quirk(field.quirks, QUIRK_ATTRIB_ANY_PUPI)) index = any_awake(field);
    if (index < 0 || field.cards[index].state != CARD_READY) return ST_NO_CARD;
    // A protocol the card did not offer in its answer to REQB: it stays silent.
    if ((data[4] & PROTOCOL_TYPE_MASK) != (field.cards[index].protocol & PROTOCOL_TYPE_MASK))
        return ST_NO_CARD;
    card_activate(field, index);
    field.cards[index].protocol_on = true;
    field.cards[index].apdus = 0;
    return ST_OK;
}

uint8_t type_b_halt(Field& field, const uint8_t* pupi) {
    int index = find_awake(field, pupi);
    if (index < 0 && has_quirk(field.quirks, QUIRK_HLTB_ANY_PUPI)) index = any_awake(field);
    if (index < 0) return ST_NO_CARD;
    if (has_quirk(field.quirks, QUIRK_HLTB_IGNORED)) {
        // Out of its session but still in the round: the next REQB finds it again.
        card_fall_back(field, index);
        field.cards[index].state = CARD_READY;
        return ST_OK;
    }
    card_halt(field, index);
    return ST_OK;
}
