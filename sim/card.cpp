/*
 * Moves cards between activation states and keeps field.selected in step with them. Falling back,
 * halting and leaving the field all wipe the session through clear_activation and give up the
 * selection if the card held it. card_activate is the way in, and it first makes any other
 * selected card fall back.
 */
#include "sim/card.h"

static void clear_activation(Card& card) {
    card.from_halt = false;
    card.protocol_on = false;
    card.auth_sector = -1;
    card.auth_key_b = false;
    card.apdus = 0;
}

void card_fall_back(Field& field, int index) {
    Card& card = field.cards[index];
    // from_halt has to be read before clear_activation resets it.
    card.state = card.from_halt ? CARD_HALT : CARD_IDLE;
    clear_activation(card);
    if (field.selected == index) field.selected = -1;
}

void card_halt(Field& field, int index) {
    Card& card = field.cards[index];
    card.state = CARD_HALT;
    clear_activation(card);
    if (field.selected == index) field.selected = -1;
}

void card_halt_served(Field& field, int index) {
    if (!has_quirk(field.quirks, QUIRK_HALTED_STILL_SERVED)) {
        card_halt(field, index);
        return;
    }
    Card& card = field.cards[index];
    // Saved here because card_halt clears them; they are put back once the card is in HALT.
    const bool protocol_on = card.protocol_on;
    const int auth_sector = card.auth_sector;
    const bool auth_key_b = card.auth_key_b;
    card_halt(field, index);
    card.protocol_on = protocol_on;
    card.auth_sector = auth_sector;
    card.auth_key_b = auth_key_b;
    field.selected = index;
}

void card_activate(Field& field, int index) {
    // Activating the card that is already selected skips this, so its session is not wiped.
    if (field.selected >= 0 && field.selected != index) card_fall_back(field, field.selected);
    field.cards[index].state = CARD_ACTIVE;
    field.selected = index;
}

void card_leave(Field& field, int index) {
    Card& card = field.cards[index];
    card.in_field = false;
    card.state = CARD_IDLE;
    clear_activation(card);
    if (field.selected == index) field.selected = -1;
}

void card_enter(Field& field, int index) {
    card_leave(field, index);
    field.cards[index].in_field = true;
}

const char* card_state_name(CardState state) {
    switch (state) {
    case CARD_IDLE: return "IDLE";
    case CARD_READY: return "READY";
    case CARD_ACTIVE: return "ACTIVE";
    case CARD_HALT: return "HALT";
    }
    return "?";
}
