// The slot's card on the module's commands. Cards follow ISO/IEC 14443-3: a card is found
// or re-activated with WUPA (which also reaches a halted card), and a card that is READY or
// ACTIVE falls back when it hears a request, so a wake-up that no card answers is sent once
// more before the field counts as empty. Every card in the field hears every frame, so the
// slot's card is halted before any wake-up and reached by its UID (reach_a), never taken to
// be whichever card wins a SELECT.
#include "pcsc/card_slot.h"

#include <cstring>

#include "host/line_time.h"
#include "reader/command_set.h"

namespace {

enum : uint32_t { ANSWER_FRAME_LIMIT = MAX_ANSWER_DATA + 4, FRAME_OVERHEAD = 4 };
enum { MODULE_MS = 200, EXCHANGE_MS = 3000 };
enum { WALK_STEPS = 4 };  // cards one pass through the field meets, at most (the deck holds four)

double now(const CardSlot& slot) { return slot.port.now_ms(slot.port.context); }

// One command; SLOT_OK when an answer came (its status still to be looked at).
SlotResult send(CardSlot& slot, uint8_t code, const uint8_t* data, uint32_t count,
                ModuleAnswer& a) {
    if (slot.commands_left <= 0) {
        slot.note.code = code;
        slot.note.gave_up = true;
        slot.note.failure = SLOT_LINE_ERROR;
        return SLOT_LINE_ERROR;
    }
    --slot.commands_left;
    const int timeout_ms = command_timeout_ms(code, count, slot.rate);
    slot.port.command(slot.port.context, code, data, count, timeout_ms, &a);
    if (a.result == PORT_ANSWER && a.count <= MAX_ANSWER_DATA) return SLOT_OK;
    slot.note.code = code;
    slot.note.timeout_ms = timeout_ms;
    slot.note.failure = a.result == PORT_TIMEOUT ? SLOT_TIMEOUT : SLOT_LINE_ERROR;
    return slot.note.failure;
}

SlotResult wake_a(CardSlot& slot) {
    for (int i = 0; i < 2; ++i) {
        ModuleAnswer a;
        const SlotResult r = send(slot, CMD_WUPA, nullptr, 0, a);
        if (r != SLOT_OK) return r;
        if (a.status == 0) return SLOT_OK;
    }
    return SLOT_NO_CARD;
}

SlotResult select_a(CardSlot& slot, CardInfo* card) {
    ModuleAnswer a;
    const SlotResult r = send(slot, CMD_SELECT, nullptr, 0, a);
    if (r != SLOT_OK) return r;
    if (a.status != 0) return SLOT_NO_CARD;
    if (a.count < 6) return SLOT_LINE_ERROR;  // too short for SAK and UID
    *card = CardInfo{};
    card->sak = a.data[0];
    memcpy(card->id, a.data + 1, 4);
    return SLOT_OK;
}

SlotResult wake_b(CardSlot& slot, CardInfo* card) {
    for (int i = 0; i < 2; ++i) {
        ModuleAnswer a;
        const SlotResult r = send(slot, CMD_WUPB, nullptr, 0, a);
        if (r != SLOT_OK) return r;
        if (a.status != 0) continue;
        if (a.count < 6) return SLOT_LINE_ERROR;  // PUPI, bit rate, protocol byte
        *card = CardInfo{};
        card->type_b = true;
        memcpy(card->id, a.data, 4);
        card->bit_rate = a.data[4];
        card->protocol = a.data[5];
        return SLOT_OK;
    }
    return SLOT_NO_CARD;
}

void note_other(CardSlot& slot, const CardInfo& card) {
    if (slot.note.other) return;
    slot.note.other = true;
    slot.note.other_card = card;
}

bool met(const uint8_t (*seen)[4], int n, const uint8_t* id) {
    for (int i = 0; i < n; ++i)
        if (memcmp(seen[i], id, 4) == 0) return true;
    return false;
}

// The Type A card want, reached wherever the field's cards are: wake them (WUPA reaches
// halted cards too), SELECT, compare the UID. A card that wins in its place stays selected
// for the next WUPA, which it takes as an unexpected frame and falls back on without
// answering, so that the cards behind it win the next SELECT; on a module whose losing
// cards stay READY, SELECT again goes down them instead (the second pass, needed only when
// such a WUPA woke nobody: every card was READY or selected). Leaves want ACTIVE, with its
// SELECT answer in *card. SLOT_NO_CARD when it was not met; slot.note says whether another
// card was.
SlotResult reach_a(CardSlot& slot, const CardInfo& want, CardInfo* card) {
    bool unanswered = false;  // a WUPA past the winner woke no card
    bool selected = false;    // another card is left selected
    for (int pass = 0; pass < 2 && (pass == 0 || unanswered); ++pass) {
        uint8_t seen[WALK_STEPS][4];
        int n = 0;
        SlotResult r = wake_a(slot);
        if (r != SLOT_OK) return r;
        while (n < WALK_STEPS) {
            r = select_a(slot, card);
            selected = r == SLOT_OK;
            if (r == SLOT_NO_CARD) break;
            if (r != SLOT_OK) return r;
            if (memcmp(card->id, want.id, 4) == 0) return SLOT_OK;
            note_other(slot, *card);
            if (met(seen, n, card->id)) break;
            memcpy(seen[n++], card->id, 4);
            if (pass == 1) continue;
            // Past the second card, the first one (which answers every WUPA) wins again.
            if (n == 2) break;
            ModuleAnswer a;
            r = send(slot, CMD_WUPA, nullptr, 0, a);
            if (r != SLOT_OK) return r;
            selected = false;
            unanswered = a.status != 0;
            if (unanswered) break;
        }
    }
    if (selected) {
        // The field is left at rest, so that the next search finds the cards in their order.
        ModuleAnswer a;
        const SlotResult r = send(slot, CMD_HLTA, nullptr, 0, a);
        if (r != SLOT_OK) return r;
    }
    return SLOT_NO_CARD;
}

SlotResult reach_b(CardSlot& slot, const CardInfo& want, CardInfo* card) {
    const SlotResult r = wake_b(slot, card);
    if (r != SLOT_OK) return r;
    if (memcmp(card->id, want.id, 4) == 0) return SLOT_OK;
    note_other(slot, *card);
    return SLOT_NO_CARD;
}

SlotResult reach(CardSlot& slot, const CardInfo& want, CardInfo* card) {
    return want.type_b ? reach_b(slot, want, card) : reach_a(slot, want, card);
}

// Any card: Type A first, then Type B. Leaves a Type A card ACTIVE, a Type B card READY.
SlotResult find_card(CardSlot& slot, CardInfo* card) {
    SlotResult r = wake_a(slot);
    if (r == SLOT_OK) {
        r = select_a(slot, card);
        if (r != SLOT_NO_CARD) return r;
    } else if (r != SLOT_NO_CARD) {
        return r;
    }
    return wake_b(slot, card);
}

// Ends what find_card or a session left woken: DESELECT in the ISO/IEC 14443-4 layer of
// a Type A card, HLTA otherwise, HLTB for Type B. The card answers nothing it ignores.
SlotResult halt(CardSlot& slot, const CardInfo& card, CardLayer layer) {
    ModuleAnswer a;
    if (card.type_b) return send(slot, CMD_HLTB, card.id, 4, a);
    return send(slot, layer == LAYER_ISO4 ? CMD_DESELECT : CMD_HLTA, nullptr, 0, a);
}

// The slot's card may still be woken (a session, or an activation cut short): halt it, so
// that it hears the next wake-up as the other cards do and does not fall back on it.
SlotResult end_session(CardSlot& slot) {
    if (slot.layer == LAYER_NONE && !slot.lost) return SLOT_OK;
    return halt(slot, slot.card, slot.layer);
}

SlotResult mf_auth(CardSlot& slot, uint8_t block, const uint8_t* key) {
    uint8_t data[MF_AUTH_COUNT];
    data[0] = MF_KEY_A;
    data[1] = block;
    memcpy(data + 2, key, MIFARE_KEY_SIZE);
    memcpy(data + 8, slot.card.id, 4);
    ModuleAnswer a;
    const SlotResult r = send(slot, CMD_MF_AUTH, data, MF_AUTH_COUNT, a);
    if (r != SLOT_OK) return r;
    return a.status == 0 ? SLOT_OK : SLOT_CARD_ERROR;
}

// The card activated again from whatever state it is in, into the layer wanted: the
// ISO/IEC 14443-4 layer (RATS, or ATTRIB for Type B), or selected with its MIFARE
// authentication restored. Another card than the slot's counts as no card.
SlotResult activate(CardSlot& slot, CardLayer want) {
    ModuleAnswer a;
    // The session is ended first, whatever its layer: a card in its ISO/IEC 14443-4 layer
    // takes no request, a Type B card keeps its session through WUPB, and a selected MIFARE
    // card would fall back on the wake-up and leave the SELECT to another card (a card that
    // is gone answers nothing).
    SlotResult r = end_session(slot);
    if (r != SLOT_OK) return r;
    slot.layer = LAYER_NONE;
    slot.lost = true;  // until the activation is through
    CardInfo found;
    r = reach(slot, slot.card, &found);
    if (r != SLOT_OK) return r;
    if (slot.card.type_b) {
        uint8_t data[ATTRIB_COUNT];
        memcpy(data, slot.card.id, 4);
        data[4] = slot.card.protocol;
        r = send(slot, CMD_ATTRIB, data, ATTRIB_COUNT, a);
        if (r != SLOT_OK) return r;
        if (a.status != 0) return SLOT_CARD_ERROR;
        slot.layer = LAYER_ISO4;
        slot.lost = false;
        return SLOT_OK;
    }
    if (want == LAYER_ISO4) {
        r = send(slot, CMD_RATS, nullptr, 0, a);
        if (r != SLOT_OK) return r;
        if (a.status != 0) return SLOT_CARD_ERROR;
        slot.layer = LAYER_ISO4;
        slot.lost = false;
        return SLOT_OK;
    }
    slot.layer = LAYER_MIFARE;
    slot.lost = false;
    if (!slot.authenticated) return SLOT_OK;
    r = mf_auth(slot, slot.auth_block, slot.auth_key);
    if (r != SLOT_CARD_ERROR) return r;
    // The key no longer opens the sector (its trailer was rewritten): the card fell back.
    // It is selected again, without authentication.
    slot.authenticated = false;
    return activate(slot, LAYER_MIFARE);
}

// The MIFARE layer, authenticated as before, unless the card is already in it.
SlotResult ensure_mifare(CardSlot& slot) {
    if (slot.layer == LAYER_MIFARE && !slot.lost) return SLOT_OK;
    return activate(slot, LAYER_MIFARE);
}

// An answer of only a status word.
SlotResult finish(uint16_t sw, uint8_t* out, uint32_t* out_count) {
    *out_count = answer_sw(sw, out);
    return SLOT_OK;
}

// The card refused a MIFARE command and has ended its session (a real card falls back): it
// is selected again and authenticated as before, so that the next command works, and the
// refusal is answered 63 00. A card that no longer answers has left, and that is no
// refusal: the transmit says so.
SlotResult refused(CardSlot& slot, uint8_t* out, uint32_t* out_count) {
    if (activate(slot, LAYER_MIFARE) == SLOT_NO_CARD) return SLOT_NO_CARD;
    return finish(SW_FAILED, out, out_count);
}

SlotResult run_pseudo(CardSlot& slot, const uint8_t* apdu, uint32_t n, uint8_t* out,
                      uint32_t* out_count) {
    const PseudoApdu p = parse_pseudo_apdu(apdu, n);
    const bool mifare = card_has_mifare(slot.card);
    switch (p.kind) {
    case PSEUDO_REFUSED:
        return finish(p.sw, out, out_count);
    case PSEUDO_GET_UID:
        *out_count = answer_with_le(slot.card.id, 4, p.le, out);
        return SLOT_OK;
    case PSEUDO_GET_HISTORICAL: {
        if (card_kind(slot.card) != CARD_ISO4_A) return finish(SW_NOT_SUPPORTED, out, out_count);
        uint32_t offset, count;
        ats_historical(slot.card.ats, slot.card.ats_count, &offset, &count);
        *out_count = answer_with_le(slot.card.ats + offset, count, p.le, out);
        return SLOT_OK;
    }
    case PSEUDO_LOAD_KEY:
        slot.keys[p.key_slot].loaded = true;
        memcpy(slot.keys[p.key_slot].key, p.key, MIFARE_KEY_SIZE);
        return finish(SW_OK, out, out_count);
    case PSEUDO_AUTHENTICATE: {
        if (!mifare) return finish(SW_NOT_SUPPORTED, out, out_count);
        const KeySlot& key = slot.keys[p.key_slot];
        if (!key.loaded) return finish(SW_KEY_NUMBER_INVALID, out, out_count);
        slot.authenticated = false;
        SlotResult r = ensure_mifare(slot);
        if (r != SLOT_OK) return r;
        r = mf_auth(slot, p.block, key.key);
        if (r == SLOT_OK) {
            slot.authenticated = true;
            slot.auth_block = p.block;
            memcpy(slot.auth_key, key.key, MIFARE_KEY_SIZE);
            return finish(SW_OK, out, out_count);
        }
        if (r != SLOT_CARD_ERROR) {
            slot.lost = true;
            return r;
        }
        return refused(slot, out, out_count);
    }
    case PSEUDO_READ_BINARY:
    case PSEUDO_UPDATE_BINARY: {
        if (!mifare) return finish(SW_NOT_SUPPORTED, out, out_count);
        if (!slot.authenticated || mifare_sector(p.block) != mifare_sector(slot.auth_block))
            return finish(SW_SECURITY_NOT_SATISFIED, out, out_count);
        SlotResult r = ensure_mifare(slot);
        if (r != SLOT_OK) return r;
        if (!slot.authenticated) return finish(SW_FAILED, out, out_count);
        ModuleAnswer a;
        const bool read = p.kind == PSEUDO_READ_BINARY;
        uint8_t data[MF_WRITE_COUNT];
        data[0] = p.block;
        memcpy(data + 1, p.data, MIFARE_BLOCK_SIZE);
        r = read ? send(slot, CMD_MF_READ, data, MF_READ_COUNT, a)
                 : send(slot, CMD_MF_WRITE, data, MF_WRITE_COUNT, a);
        if (r != SLOT_OK) {
            slot.lost = true;
            return r;
        }
        if (a.status == 0 && (!read || a.count >= MIFARE_BLOCK_SIZE)) {
            uint32_t k = 0;
            if (read) {
                memcpy(out, a.data, MIFARE_BLOCK_SIZE);
                k = MIFARE_BLOCK_SIZE;
            }
            *out_count = k + answer_sw(SW_OK, out + k);
            return SLOT_OK;
        }
        return refused(slot, out, out_count);
    }
    }
    return finish(SW_NOT_SUPPORTED, out, out_count);
}

// The card pcscd knew is gone: a card found later is a new one.
void forget_card(CardSlot& slot) {
    slot.powered = false;
    slot.known = false;
    slot.layer = LAYER_NONE;
}

bool speaks_apdus(const CardInfo& card) {
    if (card.type_b) return (card.protocol & 0x01) != 0;
    return card_kind(card) == CARD_ISO4_A;
}

SlotResult run_exchange(CardSlot& slot, const uint8_t* apdu, uint32_t n, uint8_t* out,
                        uint32_t* out_count) {
    if (!speaks_apdus(slot.card)) return finish(SW_NOT_SUPPORTED, out, out_count);
    if (n == 0 || n > MAX_COMMAND_DATA) return SLOT_BAD_APDU;
    SlotResult r = SLOT_OK;
    if (slot.layer != LAYER_ISO4 || slot.lost) r = activate(slot, LAYER_ISO4);
    if (r != SLOT_OK) return r;
    ModuleAnswer a;
    r = send(slot, CMD_EXCHANGE, apdu, n, a);
    if (r == SLOT_OK && a.status != 0) r = SLOT_CARD_ERROR;
    if (r == SLOT_OK && a.count < 2) r = SLOT_LINE_ERROR;  // no status word
    if (r != SLOT_OK) {
        slot.lost = true;
        return r;
    }
    memcpy(out, a.data, a.count);
    *out_count = a.count;
    return SLOT_OK;
}

}  // namespace

uint32_t mifare_sector(uint8_t block) { return block < 128 ? block / 4u : 32u + (block - 128u) / 16u; }

int command_timeout_ms(uint8_t code, uint32_t count, uint32_t rate) {
    const uint32_t bytes = count + FRAME_OVERHEAD + ANSWER_FRAME_LIMIT;
    const int line = rate == 0 ? 0 : (int)line_ms(rate, bytes) + 1;
    return (code == CMD_EXCHANGE ? EXCHANGE_MS : MODULE_MS) + line;
}

void slot_init(CardSlot& slot, const ModulePort& port, uint32_t rate) {
    slot = CardSlot{};
    slot.port = port;
    slot.rate = rate;
}

namespace {

// Each of pcscd's calls starts with its own note and its commands' budget.
void begin_call(CardSlot& slot) {
    slot.note = SlotNote{};
    slot.commands_left = CALL_COMMANDS;
}

}  // namespace

SlotResult slot_power_up(CardSlot& slot) {
    begin_call(slot);
    SlotResult r = end_session(slot);
    if (r != SLOT_OK) return r;
    slot.powered = false;
    slot.layer = LAYER_NONE;
    slot.lost = false;
    slot.authenticated = false;
    CardInfo found;
    r = slot.known ? reach(slot, slot.card, &found) : find_card(slot, &found);
    if (r == SLOT_NO_CARD && slot.known) {
        slot.note.gone = true;
        slot.gone_unreported = true;
    }
    if (r != SLOT_OK) return r;
    CardLayer layer = LAYER_MIFARE;
    if (card_kind(found) == CARD_ISO4_A) {
        // The ATS's historical bytes go into the ATR.
        ModuleAnswer a;
        r = send(slot, CMD_RATS, nullptr, 0, a);
        if (r != SLOT_OK) return r;
        if (a.status != 0 || a.count == 0) {
            halt(slot, found, LAYER_MIFARE);
            return SLOT_CARD_ERROR;
        }
        found.ats_count = a.count < MAX_ATS ? a.count : MAX_ATS;
        memcpy(found.ats, a.data, found.ats_count);
        layer = LAYER_ISO4;
    }
    r = halt(slot, found, layer);
    if (r != SLOT_OK) return r;
    slot.known = true;
    slot.card = found;
    slot.atr_count = build_atr(found, slot.atr);
    slot.powered = true;
    slot.last_use_ms = now(slot);
    return SLOT_OK;
}

SlotResult slot_power_down(CardSlot& slot) {
    begin_call(slot);
    SlotResult r = SLOT_OK;
    if (slot.powered && slot.layer != LAYER_NONE && !slot.lost) r = halt(slot, slot.card, slot.layer);
    slot.powered = false;
    slot.layer = LAYER_NONE;
    slot.lost = false;
    slot.authenticated = false;
    return r;
}

SlotResult slot_presence(CardSlot& slot, bool* present) {
    *present = false;
    begin_call(slot);
    if (slot.gone_unreported) {
        slot.gone_unreported = false;
        forget_card(slot);
        return SLOT_OK;
    }
    const CardLayer layer = slot.powered ? slot.layer : LAYER_NONE;
    switch (presence_action(layer, slot.powered && slot.lost, now(slot) - slot.last_use_ms)) {
    case PRESENCE_LAST_OUTCOME:
        *present = true;
        return SLOT_OK;
    case PRESENCE_IDLE_CHECK: {
        const SlotResult r = activate(slot, LAYER_MIFARE);
        if (r == SLOT_NO_CARD) {
            slot.note.gone = true;
            forget_card(slot);
            return SLOT_OK;
        }
        if (r != SLOT_OK && r != SLOT_CARD_ERROR) return r;
        *present = true;
        return SLOT_OK;
    }
    case PRESENCE_PROBE:
        break;
    }
    // A session a failed exchange left open keeps the card from hearing a wake-up.
    SlotResult r = end_session(slot);
    if (r != SLOT_OK) return r;
    CardInfo found;
    // The card pcscd knows is looked for by its UID: another card that enters the field
    // leaves it where it is. With none known, any card.
    r = slot.known ? reach(slot, slot.card, &found) : find_card(slot, &found);
    if (r == SLOT_NO_CARD) {
        slot.note.gone = slot.known;
        forget_card(slot);
        return SLOT_OK;
    }
    // A line that does not answer is no verdict on a card reported present; with none
    // reported, no card answered (a module switched on later shows its card then).
    if (r != SLOT_OK) return slot.known ? r : SLOT_OK;
    r = halt(slot, found, LAYER_MIFARE);
    if (r != SLOT_OK) return r;
    if (!slot.known) {
        slot.known = true;
        slot.card = found;
    }
    slot.layer = LAYER_NONE;  // halted by the probe; the next use activates it again
    slot.lost = false;
    *present = true;
    return SLOT_OK;
}

SlotResult slot_transmit(CardSlot& slot, const uint8_t* apdu, uint32_t n, uint8_t* out,
                         uint32_t* out_count) {
    *out_count = 0;
    begin_call(slot);
    SlotResult r = SLOT_NO_CARD;
    // A card powered down through another handle is still in the field (a contactless
    // card has no power but the field's): this handle's next command activates it again.
    if (!slot.powered && slot.known && !slot.gone_unreported) {
        slot.powered = true;
        slot.layer = LAYER_NONE;
    }
    if (slot.powered)
        r = is_pseudo_apdu(apdu, n) ? run_pseudo(slot, apdu, n, out, out_count)
                                    : run_exchange(slot, apdu, n, out, out_count);
    if (r == SLOT_NO_CARD) {
        // pcscd marks the reader empty on this answer; the next presence check agrees.
        slot.note.gone = true;
        slot.gone_unreported = true;
        slot.powered = false;
    }
    slot.last_use_ms = now(slot);
    return r;
}
