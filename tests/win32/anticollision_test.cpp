// The anti-collision window: how it opens, and what it does with the cycle's steps. The
// cycle itself is tested natively; the window against the simulator in tests/e2e.
#include <vector>

#include "tester_window.h"

namespace {

using AntiCollision = TesterWindow;

const Bytes REQA_FRAME = {0x02, 0x01, 0x21, 0xDD};

TEST_F(AntiCollision, WindowOpensOverTheDisabledMainWindowAtItsClientOrigin) {
    connect();
    // A dialog template places the client area, so the two client origins meet.
    POINT origin = {0, 0}, placed = {0, 0};
    ClientToScreen(window, &origin);
    BOOL main_enabled_while_open = TRUE;
    HWND owner = NULL;
    Bytes first_command;
    ASSERT_TRUE(run_anticollision_window([&](HWND dialog) {
        ClientToScreen(dialog, &placed);
        owner = GetWindow(dialog, GW_OWNER);
        main_enabled_while_open = IsWindowEnabled(window);
        first_command = peer.read(REQA_FRAME.size(), 2000);  // the window's own timer steps
    })) << "the test window did not open";
    EXPECT_EQ(origin.x, placed.x);
    EXPECT_EQ(origin.y, placed.y);
    EXPECT_EQ(window, owner);
    EXPECT_FALSE(main_enabled_while_open);
    EXPECT_TRUE(IsWindowEnabled(window));
    EXPECT_EQ(REQA_FRAME, first_command);
}

TEST_F(AntiCollision, ButtonDoesNothingWhileDisconnected) {
    click(IDC_ANTICOLL_TEST);  // would not return if the window opened
    EXPECT_EQ(nullptr, FindWindowA("#32770", "Anti-Collision Test"));
    EXPECT_EQ(CYCLE_SEND_REQA, anticollision_cycle.state);
    EXPECT_EQ(Bytes{}, peer.drain());
}

// The cycle's steps driven one at a time: the window's own timer is stopped and each
// WM_TIMER is sent by the test.
class AntiCollisionSteps : public TesterWindow {
protected:
    HWND dialog = NULL;

    void SetUp() override {
        TesterWindow::SetUp();
        connect();
        dialog = CreateDialogParamW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDD_ANTICOLLISION),
                                    window, anticollision_window_proc, 0);
        ASSERT_NE(nullptr, dialog);
        KillTimer(dialog, TIMER_ANTICOLL);
    }
    void TearDown() override {
        if (dialog) DestroyWindow(dialog);
        TesterWindow::TearDown();
    }
    void step() { SendMessageA(dialog, WM_TIMER, TIMER_ANTICOLL, 0); }
    std::vector<std::string> listed() { return list_box_items(GetDlgItem(dialog, IDC_UID_LIST)); }
    // A card selected, so that the next step finds it.
    void selected(const uint8_t (&uid)[4]) {
        anticollision_cycle.state = CYCLE_SEND_HLTA;
        for (int i = 0; i < 4; ++i) anticollision_cycle.uid[i] = uid[i];
    }
};

// A find halts the card, and lists it in the sorted list: a new run of finds empties the
// list first, a find in the same run adds to it.
TEST_F(AntiCollisionSteps, FindHaltsTheCardAndListsItSorted) {
    SendDlgItemMessageA(dialog, IDC_UID_LIST, LB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>("FF FF FF FF "));  // an earlier run's card
    selected({0xC0, 0x11, 0x22, 0x33});
    step();
    EXPECT_EQ(Bytes({0x02, 0x01, 0x23, 0xDB}), peer.read(4, 1000));
    EXPECT_EQ(std::vector<std::string>({"C0 11 22 33 "}), listed());

    step();  // REQA of the next pass
    EXPECT_EQ(REQA_FRAME, peer.read(4, 1000));
    selected({0x0A, 0x0B, 0x0C, 0x0D});
    step();
    EXPECT_EQ(std::vector<std::string>({"0A 0B 0C 0D ", "C0 11 22 33 "}), listed());
}

// Steps while waiting send nothing; the answer comes through the main window's tick.
TEST_F(AntiCollisionSteps, AnswerThroughTheMainWindowMovesTheCycleOn) {
    step();
    EXPECT_EQ(REQA_FRAME, peer.read(4, 1000));
    step();
    EXPECT_EQ(Bytes{}, peer.drain());
    answer({0x02, 0x03, 0x00, 0x04, 0x00, 0xF8});
    EXPECT_EQ(CYCLE_SEND_SELECT, anticollision_cycle.state);
    step();
    EXPECT_EQ(Bytes({0x02, 0x01, 0x24, 0xDA}), peer.read(4, 1000));
}

}  // namespace
