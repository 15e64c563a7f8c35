// The anti-collision cycle: REQA, SELECT, HLTA over and over, one card halted per pass.
// A timer step sends the next command; every good frame is taken as the answer the
// cycle waits for. The step says what to do; the front end does it (the window sends,
// beeps and fills its list box; a terminal may print).
#pragma once

#include <cstdint>

#include "hextext/hex_text.h"
#include "reader/reader_protocol.h"

enum {
    ANTICOLL_STEP_MS = 50,      // the window's step period
    ANTICOLL_STALL_STEPS = 20,  // steps waiting for an answer before the pass starts again
};

enum {
    CYCLE_SEND_REQA = 0,
    CYCLE_WAIT_REQA = 1,
    CYCLE_SEND_SELECT = 2,
    CYCLE_WAIT_SELECT = 3,
    CYCLE_SEND_HLTA = 4,  // a card is selected; halt it and list it
};

// Outlives the window: a reopened window continues where the cycle stood.
struct AntiCollisionCycle {
    int state;
    uint8_t uid[4];          // of the last card selected
    int refresh_countdown;   // 0: the next find starts a new list
    int waiting_steps;       // steps spent in a waiting state
};

// What one step asks for, to be done in this order: send, beep, empty the list, list
// the UID.
struct AntiCollisionAction {
    bool send;
    uint8_t command;     // a CMD_ code, with no data
    bool beep;           // a card was found
    bool empty_list;     // the find starts a new list
    bool list_uid;
    ByteText uid_text;   // "%02X %02X %02X %02X " of the card found
};

// One timer step.
AntiCollisionAction anticollision_step(AntiCollisionCycle& cycle);
// Every good frame, whether or not the window is open.
void anticollision_on_frame(AntiCollisionCycle& cycle, const ResponseFrame& frame);
