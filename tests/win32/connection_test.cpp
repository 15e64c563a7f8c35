// The CONNECT toggle and the feedback that goes with it, and the start-up values.
#include <atomic>
#include <thread>
#include <vector>

#include "tester_window.h"

namespace {

// Three titles, not two: the window starts without a suffix, and a disconnect leaves CLOSE in
// place instead of going back to the first text. That lets a test tell "never connected" from
// "connected and closed again".
const char TITLE[] = "VMR410 Tester v1.0 - Lumvec company";
const char TITLE_OPEN[] = "VMR410 Tester v1.0 - Lumvec company - OPEN";
const char TITLE_CLOSE[] = "VMR410 Tester v1.0 - Lumvec company - CLOSE";

// CB_GETLBTEXT is given no buffer size, so an item must fit 64 characters with its terminator. A
// negative or zero count gives an empty list, which then fails the comparison in the caller.
std::vector<std::string> combo_items(HWND window, int control) {
    std::vector<std::string> items;
    LRESULT n = SendDlgItemMessageA(window, control, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char item[64] = "";
        SendDlgItemMessageA(window, control, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
        items.push_back(item);
    }
    return items;
}

// A control id that the window does not have gives a null handle and reads as disabled, so only
// the EXPECT_TRUE checks also prove that the control exists.
bool enabled(HWND window, int control) { return IsWindowEnabled(GetDlgItem(window, control)); }

using Startup = TesterWindow;

TEST_F(Startup, WindowStartsWithItsStartValues) {
    EXPECT_EQ(TITLE, window_text(window));
    EXPECT_EQ("CONNECT", text(IDC_CONNECT));
    EXPECT_EQ(std::vector<std::string>({"COM1", "COM2", "COM3", "COM4"}),
              combo_items(window, IDC_PORT));
    EXPECT_EQ(std::vector<std::string>({"115200", "57600", "38400", "19200", "9600", "4800"}),
              combo_items(window, IDC_BAUD));
    EXPECT_EQ("COM1", text(IDC_PORT));
    EXPECT_EQ("38400", text(IDC_BAUD));
    EXPECT_TRUE(enabled(window, IDC_PORT));
    EXPECT_TRUE(enabled(window, IDC_BAUD));
    EXPECT_EQ("00", text(IDC_BLOCK));
    EXPECT_EQ("3C 5A 7E 91 B4 D2", text(IDC_KEY));
    EXPECT_EQ("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", text(IDC_WRITE_DATA));
    // The comparison is exact, down to the lower-case 2e. START_SEND in the dispatch tests is the
    // same text as bytes, so the two must change together.
    EXPECT_EQ("00 A4 04 00 0E 31 50 41 59 2E 53 59 53 2e 44 44 46 30 31", text(IDC_SEND));
    EXPECT_EQ(0, link_state.connected);
    EXPECT_EQ(window, main_window);
}

TEST_F(Startup, WindowIsCentredOnTheScreen) {
    RECT r;
    GetWindowRect(window, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    // Screen and window are halved separately, as integers. With a screen 1920 wide and a window
    // 801 wide this gives 960 - 400 = 560, while (1920 - 801) / 2 would give 559.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN) / 2 - w / 2, r.left);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN) / 2 - h / 2, r.top);
}

TEST_F(Startup, ClosingWhileConnectedClosesThePort) {
    connect();
    DestroyWindow(window);
    // The handle is dead after DestroyWindow, so the fixture's member must not go on holding it.
    window = NULL;
    EXPECT_EQ(PORT_EMPTY, port_table.handle[1]);
}

using Connection = TesterWindow;

TEST_F(Connection, ConnectAndDisconnectShowTheLinkState) {
    // The start rate is index 2, so choosing index 0 also shows that connecting works away from
    // the default.
    SendDlgItemMessageA(window, IDC_BAUD, CB_SETCURSEL, 0, 0);
    click(IDC_CONNECT);
    EXPECT_EQ(1, link_state.connected);
    EXPECT_EQ(1, link_state.active_port);
    EXPECT_EQ(TITLE_OPEN, window_text(window));
    EXPECT_EQ("Disconnect", text(IDC_CONNECT));
    EXPECT_FALSE(enabled(window, IDC_PORT));
    EXPECT_FALSE(enabled(window, IDC_BAUD));

    click(IDC_CONNECT);
    EXPECT_EQ(0, link_state.connected);
    EXPECT_EQ(PORT_EMPTY, port_table.handle[1]);
    EXPECT_EQ(TITLE_CLOSE, window_text(window));
    // The caption comes back in mixed case, unlike the CONNECT it had at start-up.
    EXPECT_EQ("Connect", text(IDC_CONNECT));
    EXPECT_TRUE(enabled(window, IDC_PORT));
    EXPECT_TRUE(enabled(window, IDC_BAUD));
    // A press after the disconnect must put nothing on the line, although the button itself still
    // works.
    click(IDC_REQA);
    EXPECT_EQ(Bytes{}, peer.drain());
}

// The rate list maps index to speed; the port is opened at the chosen one, 8N1.
TEST_F(Connection, EveryRateIsOpenedAtItsSpeed) {
    // Same order as the items checked in the start-up test: the index chosen in the list is the
    // index into this array, so index 2 stands for 38400.
    const DWORD rates[] = {115200, 57600, 38400, 19200, 9600, 4800};
    for (int index = 0; index < 6; ++index) {
        SCOPED_TRACE(rates[index]);
        SendDlgItemMessageA(window, IDC_BAUD, CB_SETCURSEL, index, 0);
        click(IDC_CONNECT);
        ASSERT_EQ(1, link_state.connected);
        DCB dcb = {};
        // GetCommState needs the structure's length filled in before the call.
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(reinterpret_cast<HANDLE>(port_table.handle[1]), &dcb));
        EXPECT_EQ(rates[index], dcb.BaudRate);
        EXPECT_EQ(8, dcb.ByteSize);
        EXPECT_EQ(NOPARITY, dcb.Parity);
        EXPECT_EQ(ONESTOPBIT, dcb.StopBits);
        // The button is a toggle. Without this second press the next round's click would close the
        // port instead of opening it at the next rate.
        click(IDC_CONNECT);
        ASSERT_EQ(0, link_state.connected);
    }
}

TEST_F(Connection, ReconnectingToAnotherPortMovesSendingAndPolling) {
    PeerPort peer2;  // COM6, joined to the tester's COM2
    ASSERT_TRUE(peer2.open(6));
    // The argument is the index in the port list, while active_port and port_table count from 1:
    // index 0 is COM1 in slot 1, index 1 is COM2 in slot 2.
    connect(0);
    click(IDC_CONNECT);
    connect(1);
    EXPECT_EQ(2, link_state.active_port);
    EXPECT_EQ(TITLE_OPEN, window_text(window));

    // This press does two jobs: its frame shows where sending goes, and the flag it raises is what
    // lets the answer below fill the ATQA field.
    click(IDC_REQA);
    EXPECT_EQ(Bytes({0x02, 0x01, 0x21, 0xDD}), peer2.read(4, 1000));
    EXPECT_EQ(Bytes{}, peer.drain());

    set_text(IDC_DATA, "untouched");
    // A well-formed frame (FF - (01 + 05) = F9), so it would change DATA if the old port were
    // still polled. It would also use up the raised flag, and the ATQA check at the end would
    // fail.
    ASSERT_TRUE(peer.write({0x02, 0x01, 0x05, 0xF9}));  // on the port no longer in use
    pump_for(200);
    EXPECT_EQ("untouched", text(IDC_DATA));
    answer({0x02, 0x03, 0x00, 0x04, 0x00, 0xF8}, &peer2);
    EXPECT_EQ("04 00 ", text(IDC_ATQA));
}

// The child windows of a message box: its text and its buttons.
struct BoxSeen {
    // Buttons are listed with a semicolon after each, so one OK button reads "OK;" and a second
    // one would show. Static texts are joined with no separator.
    std::string caption, text, buttons;
    HWND owner = NULL;
};

BOOL CALLBACK collect_child(HWND child, LPARAM data) {
    BoxSeen& seen = *reinterpret_cast<BoxSeen*>(data);
    char cls[32] = "";
    GetClassNameA(child, cls, sizeof cls);
    std::string t = window_text(child);
    // Hidden buttons are left out, so the list holds what the user could press. Statics without
    // text, such as one that holds an icon, add nothing.
    if (lstrcmpiA(cls, "Button") == 0 && IsWindowVisible(child)) seen.buttons += t + ";";
    if (lstrcmpiA(cls, "Static") == 0 && !t.empty()) seen.text += t;
    // TRUE keeps the enumeration going; FALSE would stop it at the first child.
    return TRUE;
}

class ConnectionAbsentPort : public TesterWindow, public ::testing::WithParamInterface<int> {};

TEST_P(ConnectionAbsentPort, ShowsTheOneErrorBoxAndChangesNothing) {
    SendDlgItemMessageA(window, IDC_PORT, CB_SETCURSEL, GetParam(), 0);
    BoxSeen seen;
    ASSERT_TRUE(while_modal_window("ERROR", [&] { click(IDC_CONNECT); }, [&](HWND box) {
        seen.caption = window_text(box);
        seen.owner = GetWindow(box, GW_OWNER);
        EnumChildWindows(box, collect_child, reinterpret_cast<LPARAM>(&seen));
    }, IDOK)) << "no error box";
    EXPECT_EQ("ERROR", seen.caption);
    EXPECT_EQ("PORT OPEN ERROR", seen.text);
    EXPECT_EQ("OK;", seen.buttons);
    EXPECT_EQ(window, seen.owner);
    EXPECT_EQ(0, link_state.connected);
    EXPECT_EQ(TITLE, window_text(window));
    EXPECT_EQ("CONNECT", text(IDC_CONNECT));
    EXPECT_TRUE(enabled(window, IDC_PORT));
    EXPECT_TRUE(enabled(window, IDC_BAUD));
}

// List indexes, not port numbers: 2 is COM3 and 3 is COM4.
INSTANTIATE_TEST_SUITE_P(Com3AndCom4, ConnectionAbsentPort, ::testing::Values(2, 3));

// The real modal loop: EXIT, or Enter in any field, ends the program; Esc does nothing;
// and the end closes the open port.
struct KeyCase {
    int field;
    WPARAM key;
    bool ends;
};

// Not built on TesterWindow, because DialogBoxParamW creates its own window and runs its own
// message loop. Only the shared program state is reset, before and after.
class MainWindowKeys : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override { reset_program_state(); }
    void TearDown() override { reset_program_state(); }
};

TEST_P(MainWindowKeys, EnterEndsTheDialogEscDoesNot) {
    const KeyCase& c = GetParam();
    std::atomic<bool> ended_by_key(false), still_open_after_key(false);
    std::atomic<bool> done(false);
    std::thread driver([&] {
        // main_window is set by the other thread; waiting until it is visible too keeps the key
        // from arriving before the dialog is ready.
        for (int i = 0; i < 500 && !(main_window && IsWindowVisible(main_window)); ++i) Sleep(10);
        HWND w = main_window;
        if (!w) return;
        // Sent, not posted, so the connect has been handled before the key is queued.
        SendMessageA(GetDlgItem(w, IDC_CONNECT), BM_CLICK, 0, 0);
        HWND field = GetDlgItem(w, c.field);
        // Posted, because the modal loop turns Enter and Esc into dialog commands as it takes
        // messages from the queue. A sent message would go straight to the field and skip that
        // step.
        PostMessageA(field, WM_KEYDOWN, c.key, 0);
        PostMessageA(field, WM_KEYUP, c.key, 0xC0000000);
        // Enter is given time to end the dialog even on a loaded machine; Esc is given
        // the time in which Enter would have ended it.
        const int patience_ms = c.ends ? 5000 : 500;
        for (int waited = 0; waited < patience_ms && !done; waited += 10) Sleep(10);
        // Both results are taken before the fallback close below, so an ending forced by that
        // close is not credited to the key.
        ended_by_key = done.load();
        still_open_after_key = !done && IsWindow(w);
        // Without this the Esc cases would never leave DialogBoxParamW, and the test would hang.
        if (!done) PostMessageA(w, WM_COMMAND, IDOK, 0);
    });
    INT_PTR result = DialogBoxParamW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDD_MAIN), NULL,
                                     main_window_proc, 0);
    // Tells the driver that the dialog has ended; it must be set before the join, or the driver
    // would wait out its full patience and report that the key did nothing.
    done = true;
    driver.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(c.ends, ended_by_key.load());
    EXPECT_EQ(!c.ends, still_open_after_key.load());
    EXPECT_EQ(1, link_state.connected);  // connected until the end...
    EXPECT_EQ(PORT_EMPTY, port_table.handle[1]);  // ...which closed the port
}

INSTANTIATE_TEST_SUITE_P(KeyInField, MainWindowKeys,
                         ::testing::Values(KeyCase{IDOK, VK_SPACE, true},  // EXIT pressed
                                           KeyCase{IDC_KEY, VK_RETURN, true},
                                           KeyCase{IDC_SEND, VK_RETURN, true},
                                           KeyCase{IDC_KEY, VK_ESCAPE, false},
                                           KeyCase{IDC_SEND, VK_ESCAPE, false}));

}  // namespace
