// The one reset: every record the program keeps goes back to its start-up value.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "serial/serial_port.h"
#include "tester/tester_state.h"

namespace {

template <typename Record>
bool all_zero(const Record& record) {
    static const Record zero = {};
    return memcmp(&zero, &record, sizeof record) == 0;
}

TEST(TesterState, ResetPutsEveryRecordBackToStartUp) {
    // A pty stands for the reader, so that a port is really open when the reset comes.
    int master = -1, slave = -1;
    char name[128] = "";
    ASSERT_EQ(0, openpty(&master, &slave, name, nullptr, nullptr));
    setenv("VMR410_COM3", name, 1);
    ASSERT_EQ(0, open_port(3, 38400, 0, 8, 0));

    link_state = LinkState{1, 3};
    frame_parser.position = 5;
    frame_parser.remaining = 7;
    frame_parser.idle_countdown = 20;
    frame_parser.buffer[4] = 0x99;
    pending_displays.atqa = 1;
    pending_displays.exchange = 1;
    ResponseFrame frame = {1, 0x00, 0, frame_parser.buffer + 3};
    FieldAssignments fields;
    display_answer(pending_displays, general_line, frame, fields);  // shown at the next tick
    anticollision_cycle.state = CYCLE_WAIT_SELECT;
    anticollision_cycle.refresh_countdown = 2;
    anticollision_cycle.uid[0] = 0xC0;

    reset_tester_state();

    EXPECT_EQ(PORT_EMPTY, port_table.handle[3]);
    EXPECT_EQ(0, link_state.connected);
    EXPECT_EQ(1, link_state.active_port);
    EXPECT_TRUE(all_zero(frame_parser));
    EXPECT_TRUE(all_zero(pending_displays));
    EXPECT_TRUE(all_zero(anticollision_cycle));
    // No line of an earlier run is left for the next tick to show.
    general_line_fields(general_line, fields);
    EXPECT_EQ(0, fields.count);
    EXPECT_TRUE(all_zero(general_line));

    unsetenv("VMR410_COM3");
    close(slave);
    close(master);
}

}  // namespace
