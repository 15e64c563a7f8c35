// The cards of the simulated field and their activation state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classic/layout.h"
#include "reader/bytes.h"
#include "sim/module_profile.h"
#include "sim/quirks.h"
#include "sim/status.h"

enum CardState { CARD_IDLE, CARD_READY, CARD_ACTIVE, CARD_HALT };

enum {
    MF_BLOCKS = CLASSIC_MAX_BLOCKS,  // room for the largest card, a 4K; mf_size says how many it has
    MF_BLOCK_SIZE = 16,
    MF_KEY_SIZE = 6,
    ID_SIZE = 4,     // single-size UID (Type A) and PUPI (Type B)
    MF_ALL_SECTORS = -2,  // auth_sector of a module that opens every sector (a quirk)
};

// An ISO/IEC 7816-4 application, selectable by its DF name.
struct Application {
    Bytes name;
    Bytes fci;  // answered before 90 00
};

struct Card {
    std::string label;
    bool type_b = false;
    uint8_t id[ID_SIZE] = {};  // UID (Type A) or PUPI (Type B)

    // Type A
    uint8_t atqa[2] = {0x04, 0x00};  // in the order sent: ATQA bits 1-8 first
    uint8_t sak = 0;
    bool stays_ready = false;        // loses a SELECT and stays READY (else falls back at once)
    Bytes ats;                       // empty: the card has no ISO/IEC 14443-4 layer
    bool has_mifare = false;
    ClassicSize mf_size = CLASSIC_1K;  // its memory's layout, from its SAK or its dump file
    uint8_t blocks[MF_BLOCKS][MF_BLOCK_SIZE] = {};

    // Type B: the two protocol-info bytes of its ATQB
    uint8_t bit_rate = 0x00;
    uint8_t protocol = 0x81;  // frames up to 256 bytes, ISO/IEC 14443-4 compliant

    std::vector<Application> applications;

    // Run-time state; a card keeps its memory when it leaves the field.
    bool in_field = true;
    CardState state = CARD_IDLE;
    bool from_halt = false;    // woken from HALT: falls back to HALT, not IDLE
    bool protocol_on = false;  // ISO/IEC 14443-4 layer running (after RATS or ATTRIB)
    int auth_sector = -1;      // MIFARE sector authenticated, -1 or MF_ALL_SECTORS
    bool auth_key_b = false;
    int apdus = 0;             // APDUs exchanged in its ISO/IEC 14443-4 session

    bool iso14443_4() const { return type_b || !ats.empty(); }
};

// The field holds every card of the deck; one card at most is ACTIVE and addressed.
struct Field {
    std::vector<Card> cards;
    int selected = -1;  // index of the ACTIVE card, or -1
    Quirks quirks;      // the module's faults, raised with --quirk
    ModuleRules rules;  // how the module and its cards take requests, chosen with --module
    StatusTable statuses = DEFAULT_STATUS_TABLE;  // the byte each reason is sent as
};

// The card leaves the activation it was in: back to HALT if it was woken from HALT,
// otherwise to IDLE (ISO/IEC 14443-3, "any other command").
void card_fall_back(Field& field, int index);
// HLTA, HLTB or DESELECT: the card goes to HALT and is no longer addressed.
void card_halt(Field& field, int index);
// HLTA or DESELECT as the module carries it out: card_halt, but with the quirk
// halted-still-served the module keeps the card addressed, its session as it was.
void card_halt_served(Field& field, int index);
// The card is addressed from now on; a card addressed before falls back.
void card_activate(Field& field, int index);
// Leaving or entering the field powers the card down or up: it starts again in IDLE.
void card_leave(Field& field, int index);
void card_enter(Field& field, int index);

const char* card_state_name(CardState state);
