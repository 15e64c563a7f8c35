// The tester's program-wide records, next to the link core's own (link_state,
// frame_parser, port_table), and the one call that puts all of them back to start-up.
#pragma once

#include "tester/anticollision_cycle.h"
#include "tester/display_rules.h"

extern PendingDisplays pending_displays;
extern GeneralLine general_line;
extern AntiCollisionCycle anticollision_cycle;

// As the program starts: every open port closed, disconnected on port 1, the parser
// hunting, no flag raised, no general line waiting to be shown, the cycle at REQA.
void reset_tester_state();
