// The reader's one slot: the card in it, its session, the key slots, and the operations
// pcscd asks for, on the module's commands through a ModulePort.
#pragma once

#include <cstdint>

#include "pcsc/card_atr.h"
#include "pcsc/module_port.h"
#include "pcsc/presence_rule.h"
#include "pcsc/pseudo_apdu.h"

enum SlotResult {
    SLOT_OK = 0,
    SLOT_NO_CARD,     // no card answered (or another card than the powered one)
    SLOT_TIMEOUT,     // the module did not answer in time
    SLOT_LINE_ERROR,  // the line failed, or an answer was damaged or too short
    SLOT_CARD_ERROR,  // the module refused a command the exchange needed
    SLOT_BAD_APDU,    // no APDU, or one the module's frame cannot carry
};

struct KeySlot {
    bool loaded = false;
    uint8_t key[MIFARE_KEY_SIZE] = {};
};

// What the last call met on the way to its result, for the entry points to log (the slot
// itself logs nothing).
struct SlotNote {
    uint8_t code = 0;        // the command that timed out or failed on the line; 0: none
    SlotResult failure = SLOT_OK;  // SLOT_TIMEOUT or SLOT_LINE_ERROR, for that command
    int timeout_ms = 0;      // its time-out
    bool other = false;      // another card answered where the slot's card was looked for
    CardInfo other_card{};   // that card (its UID or PUPI)
    bool gone = false;       // the slot's card did not answer: it left
    bool gave_up = false;    // the call used up its commands (CALL_COMMANDS) before an end
};

// Commands one call of pcscd's may send, at most: a field that keeps answering with
// other cards, or a card that keeps refusing, ends the call rather than hold pcscd.
enum { CALL_COMMANDS = 16 };

struct CardSlot {
    ModulePort port{};
    uint32_t rate = 38400;  // the line's, for the time-outs
    bool powered = false;   // as pcscd sees it: an ATR was given and not powered down
    bool known = false;     // card holds the card last reported present
    CardInfo card{};        // that card (all of it once powered up)
    uint8_t atr[MAX_ATR] = {};
    uint32_t atr_count = 0;
    CardLayer layer = LAYER_NONE;
    bool lost = false;       // the last exchange failed: the session is over
    bool authenticated = false;
    uint8_t auth_block = 0;  // the block the sector was authenticated with
    uint8_t auth_key[MIFARE_KEY_SIZE] = {};
    KeySlot keys[KEY_SLOTS];
    double last_use_ms = 0;
    // A transmit or power-up said the card is gone: the next presence check says so too,
    // whatever it would find, so that pcscd, which marks the reader empty on such an answer,
    // sees the removal (and a card put back within a poll as a new insertion).
    bool gone_unreported = false;
    SlotNote note;
    int commands_left = CALL_COMMANDS;  // of the call running
};

void slot_init(CardSlot& slot, const ModulePort& port, uint32_t rate);

// Finds the card (the one last reported present, when there is one: the slot keeps to its
// card whatever else enters the field), builds its ATR (into slot.atr) and leaves it halted:
// the session starts at the first exchange, so that until then presence can be probed.
SlotResult slot_power_up(CardSlot& slot);
// Halts the card as its layer needs (HLTA, DESELECT, HLTB); forgets the authentication.
SlotResult slot_power_down(CardSlot& slot);

// Whether a card is there, by presence_action's rule. SLOT_OK with *present set, or the
// error that kept it from being judged.
SlotResult slot_presence(CardSlot& slot, bool* present);

// One command APDU; the answer (at most MAX_ANSWER_DATA + 2 bytes) into out. SLOT_NO_CARD
// only when the slot's card did not answer where it was looked for (it left); a card that
// pcscd powered down through another handle is activated again.
SlotResult slot_transmit(CardSlot& slot, const uint8_t* apdu, uint32_t n, uint8_t* out,
                         uint32_t* out_count);

// The MIFARE sector a block belongs to (4 blocks each, 16 from block 128 on).
uint32_t mifare_sector(uint8_t block);
// The answer time-out for a command of count data bytes at rate.
int command_timeout_ms(uint8_t code, uint32_t count, uint32_t rate);
