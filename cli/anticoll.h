// The anti-collision test's cycle (REQA, SELECT, HLTA) as decisions apart from the line:
// which command comes next, and what an answer (or its loss) makes of the cycle.
#pragma once

#include <cstdint>
#include <vector>

enum AnticollState { AC_REQA = 0, AC_SELECT = 2, AC_HALT = 4 };  // the next command to send

struct AnticollCycle {
    int state = AC_REQA;
    uint8_t uid[4] = {};
};

uint8_t anticoll_next_command(const AnticollCycle& cycle);
// The answer to the command anticoll_next_command gave; answered false for a lost one,
// which starts the cycle again. True when the answer found a card (its UID is in uid).
bool anticoll_on_answer(AnticollCycle& cycle, bool answered, uint8_t status,
                        const std::vector<uint8_t>& data);
