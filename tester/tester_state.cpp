#include "tester/tester_state.h"

#include "serial/serial_port.h"

PendingDisplays pending_displays;
GeneralLine general_line;
AntiCollisionCycle anticollision_cycle;

void reset_tester_state() {
    // Closing empties the table entry, so the table ends as it starts.
    for (int n = 1; n <= PORT_COUNT; ++n) {
        if (port_table.handle[n] != PORT_EMPTY) close_port(n);
    }
    link_state = LinkState{0, 1};
    frame_parser = FrameParser{};
    pending_displays = PendingDisplays{};
    general_line = GeneralLine{};
    anticollision_cycle = AntiCollisionCycle{};
}
