#include "tester/anticollision_cycle.h"

#include "reader/command_set.h"

enum { SELECT_UID_FIRST = 1, SELECT_UID_END = 5 };  // UID in data bytes 1 to 4

static AntiCollisionAction sending(uint8_t command) {
    AntiCollisionAction action = {};
    action.send = true;
    action.command = command;
    return action;
}

AntiCollisionAction anticollision_step(AntiCollisionCycle& cycle) {
    switch (cycle.state) {
    case CYCLE_SEND_REQA:
        cycle.state = CYCLE_WAIT_REQA;
        cycle.waiting_steps = 0;
        if (cycle.refresh_countdown > 0) --cycle.refresh_countdown;
        return sending(CMD_REQA);
    case CYCLE_SEND_SELECT:
        cycle.state = CYCLE_WAIT_SELECT;
        cycle.waiting_steps = 0;
        return sending(CMD_SELECT);
    case CYCLE_SEND_HLTA: {
        cycle.state = CYCLE_SEND_REQA;
        AntiCollisionAction action = sending(CMD_HLTA);
        action.beep = true;
        action.empty_list = cycle.refresh_countdown == 0;
        action.list_uid = true;
        action.uid_text = format_four_bytes(cycle.uid);
        cycle.refresh_countdown = 2;
        return action;
    }
    default:
        // An answer lost on the line would otherwise stop the test for good, since the
        // cycle's own commands are the only traffic that could bring another frame.
        if (++cycle.waiting_steps >= ANTICOLL_STALL_STEPS) cycle.state = CYCLE_SEND_REQA;
        return AntiCollisionAction{};
    }
}

void anticollision_on_frame(AntiCollisionCycle& cycle, const ResponseFrame& frame) {
    switch (cycle.state) {
    case CYCLE_WAIT_REQA:
        cycle.state = frame.status == 0 ? CYCLE_SEND_SELECT : CYCLE_SEND_REQA;
        break;
    case CYCLE_WAIT_SELECT:
        cycle.state = CYCLE_SEND_REQA;
        // A short answer does not carry a UID, so it counts as a failed SELECT.
        if (frame.status == 0 && frame.data_count >= SELECT_UID_END) {
            for (int i = 0; i < 4; ++i) cycle.uid[i] = frame.data[SELECT_UID_FIRST + i];
            cycle.state = CYCLE_SEND_HLTA;
        }
        break;
    default:
        break;
    }
}
