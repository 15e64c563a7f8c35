// The anti-collision window against a peer that plays Type A cards in the field.
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tester_window.h"

namespace {

enum CardState { IDLE, READY, ACTIVE, HALT };

// A card the peer plays: its UID and ISO/IEC 14443-3 state.
struct PlayedCard {
    Bytes uid;
    CardState state;
};

const Bytes NO_CARD = {0x02, 0x01, 0x01, 0xFD};  // status 1: nothing answered

// The reader with cards in front of it, as ISO/IEC 14443-3 has them behave: REQA wakes
// only IDLE cards (and sends woken ones back to IDLE), SELECT picks one READY card and
// sends the rest back to IDLE, HLTA puts the selected card to HALT, where only leaving
// the field wakes it.
struct CardField {
    std::mutex lock;
    std::vector<PlayedCard> cards;
    Bytes select_answer;  // when set, every SELECT gets this instead
    // The first answer to fault_code is lost on the line, or arrives with a bad CHK.
    enum Fault { NONE, LOST, CORRUPTED } fault = NONE;
    uint8_t fault_code = 0;
    int reqa = 0, select = 0, hlta = 0;
    std::vector<std::pair<uint8_t, DWORD>> commands;  // code and arrival tick, in order

    void add(const Bytes& uid) { cards.push_back({uid, IDLE}); }

    // The cards leave the field and come back: power-up puts every one in IDLE.
    void reenter() {
        std::lock_guard<std::mutex> hold(lock);
        for (PlayedCard& card : cards) card.state = IDLE;
    }

    int count(int CardField::*counter) {
        std::lock_guard<std::mutex> hold(lock);
        return this->*counter;
    }

    Bytes answer(uint8_t code) {
        std::lock_guard<std::mutex> hold(lock);
        commands.push_back({code, GetTickCount()});
        Bytes reply = answer_unlocked(code);
        if (fault != NONE && code == fault_code) {
            if (fault == LOST) reply.clear();
            if (fault == CORRUPTED) reply.back() ^= 0xFF;
            fault = NONE;
        }
        return reply;
    }

    std::vector<std::pair<uint8_t, DWORD>> commands_seen() {
        std::lock_guard<std::mutex> hold(lock);
        return commands;
    }

    Bytes answer_unlocked(uint8_t code) {
        switch (code) {
        case 0x21: {
            ++reqa;
            bool any = false;
            for (PlayedCard& card : cards) {
                if (card.state == HALT) continue;
                // A card already woken takes the repeated request as out of turn.
                card.state = card.state == IDLE ? READY : IDLE;
                if (card.state == READY) any = true;
            }
            return any ? Bytes{0x02, 0x03, 0x00, 0x04, 0x00, 0xF8} : NO_CARD;
        }
        case 0x24: {
            ++select;
            if (!select_answer.empty()) return select_answer;
            PlayedCard* chosen = nullptr;
            for (PlayedCard& card : cards) {
                if (card.state != READY) continue;
                if (!chosen) chosen = &card, card.state = ACTIVE;
                else card.state = IDLE;
            }
            if (!chosen) return NO_CARD;
            Bytes data = {0x08};
            data.insert(data.end(), chosen->uid.begin(), chosen->uid.end());
            data.push_back(0x20);
            return frame_of(0x00, data);
        }
        case 0x23:
            ++hlta;
            for (PlayedCard& card : cards) {
                if (card.state == ACTIVE) card.state = HALT;
            }
            return {0x02, 0x01, 0x00, 0xFE};
        default:
            return NO_CARD;
        }
    }
};

// Runs the field on the far end of the line until stopped.
struct FieldPeer {
    CardField& field;
    PeerPort& port;
    std::atomic<bool> stop{false};
    std::thread thread;

    FieldPeer(CardField& f, PeerPort& p) : field(f), port(p), thread([this] { run(); }) {}
    ~FieldPeer() {
        stop = true;
        thread.join();
    }

    void run() {
        Bytes pending;
        while (!stop) {
            Bytes got = port.read(64, 10);
            pending.insert(pending.end(), got.begin(), got.end());
            // The tester writes whole frames: STX, LEN, payload, CHK.
            while (pending.size() >= 2 && pending[0] == 0x02 && pending.size() >= pending[1] + 3u) {
                Bytes reply = field.answer(pending[2]);
                pending.erase(pending.begin(), pending.begin() + pending[1] + 3);
                if (!reply.empty()) port.write(reply);
            }
            if (!pending.empty() && pending[0] != 0x02) pending.erase(pending.begin());
        }
    }
};

class AntiCollision : public TesterWindow {
protected:
    CardField field;

    // Presses the test button; the call returns when the window closes. drive runs
    // meanwhile on a second thread with the window's handle; the window is closed
    // with Esc after it.
    void run_test_window(const std::function<void(HWND)>& drive) {
        std::atomic<bool> returned(false);
        std::thread driver([&] {
            HWND dialog = NULL;
            wait_off_window_thread([&] { return returned || (dialog = FindWindowA("#32770",
                                                     "Anti-Collision Test")) != NULL; },
                            5000);
            if (!dialog) return;
            drive(dialog);
            PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        });
        click(IDC_ANTICOLL_TEST);
        returned = true;
        driver.join();
    }

    // Waits for `passes` more REQA commands than have been seen so far.
    void wait_passes(int passes) {
        int target = field.count(&CardField::reqa) + passes;
        wait_off_window_thread([&] { return field.count(&CardField::reqa) >= target; }, 5000);
    }
};

const Bytes CARD_1 = {0xC0, 0x11, 0x22, 0x33};
const Bytes CARD_2 = {0x0A, 0x0B, 0x0C, 0x0D};
const Bytes CARD_3 = {0x5E, 0x6F, 0x70, 0x81};

TEST_F(AntiCollision, ThreeCardsAreListedInSortedOrder) {
    connect();
    field.add(CARD_1);
    field.add(CARD_2);
    field.add(CARD_3);
    FieldPeer peer_side(field, peer);
    std::vector<std::string> listed;
    run_test_window([&](HWND dialog) {
        wait_off_window_thread([&] { return field.count(&CardField::hlta) >= 3; }, 5000);
        wait_passes(5);
        listed = list_box_items(GetDlgItem(dialog, IDC_UID_LIST));
    });
    EXPECT_EQ(std::vector<std::string>({"0A 0B 0C 0D ", "5E 6F 70 81 ", "C0 11 22 33 "}), listed);
    EXPECT_EQ(3, field.count(&CardField::hlta));  // one find (and one beep) per card
}

TEST_F(AntiCollision, HaltedCardStaysListedAndReenteringStartsANewList) {
    connect();
    field.add(CARD_1);
    FieldPeer peer_side(field, peer);
    std::vector<std::string> first, while_halted, after_reentry;
    int finds_while_halted = 0;
    run_test_window([&](HWND dialog) {
        HWND list = GetDlgItem(dialog, IDC_UID_LIST);
        wait_off_window_thread([&] { return field.count(&CardField::hlta) >= 1; }, 5000);
        wait_passes(1);  // the find is listed before the next REQA goes out
        first = list_box_items(list);
        wait_passes(5);  // REQA keeps failing: the card is halted
        while_halted = list_box_items(list);
        finds_while_halted = field.count(&CardField::hlta);
        field.reenter();
        wait_off_window_thread([&] { return field.count(&CardField::hlta) >= 2; }, 5000);
        wait_passes(2);
        after_reentry = list_box_items(list);
    });
    const std::vector<std::string> card = {"C0 11 22 33 "};
    EXPECT_EQ(card, first);
    EXPECT_EQ(card, while_halted);
    EXPECT_EQ(1, finds_while_halted);
    EXPECT_EQ(card, after_reentry);  // emptied first, so the card is not listed twice
    EXPECT_EQ(2, field.count(&CardField::hlta));
}

// A lost or corrupted answer would leave the cycle waiting for ever, since its own
// commands are the only traffic; after 20 steps (a second) it starts the pass again.
struct StallCase {
    const char* name;
    uint8_t code;  // the command whose answer goes wrong
    CardField::Fault fault;
};

class AntiCollisionStalled : public AntiCollision,
                             public ::testing::WithParamInterface<StallCase> {};

TEST_P(AntiCollisionStalled, StartsAgainAfterASecondAndFindsTheCard) {
    const StallCase& c = GetParam();
    connect();
    field.add(CARD_1);
    field.fault = c.fault;
    field.fault_code = c.code;
    FieldPeer peer_side(field, peer);
    std::vector<std::string> listed;
    run_test_window([&](HWND dialog) {
        wait_off_window_thread([&] { return field.count(&CardField::hlta) >= 1; }, 8000);
        wait_passes(1);
        listed = list_box_items(GetDlgItem(dialog, IDC_UID_LIST));
    });
    EXPECT_EQ(std::vector<std::string>({"C0 11 22 33 "}), listed);
    EXPECT_EQ(1, field.count(&CardField::hlta));

    // Nothing is sent while the cycle waits; then it sends REQA again. A normal pass
    // moves on within a step or two of 50 ms, so a gap of half a second or more is the
    // wait, however late a loaded machine delivers the ticks.
    auto commands = field.commands_seen();
    size_t faulted = 0;
    while (faulted < commands.size() && commands[faulted].first != c.code) ++faulted;
    ASSERT_LT(faulted + 1, commands.size());
    EXPECT_EQ(0x21, commands[faulted + 1].first);
    EXPECT_GE(commands[faulted + 1].second - commands[faulted].second, 500u);
}

INSTANTIATE_TEST_SUITE_P(
    LostOrCorrupted, AntiCollisionStalled,
    ::testing::Values(StallCase{"ReqaAnswerLost", 0x21, CardField::LOST},
                      StallCase{"ReqaAnswerCorrupted", 0x21, CardField::CORRUPTED},
                      StallCase{"SelectAnswerLost", 0x24, CardField::LOST},
                      StallCase{"SelectAnswerCorrupted", 0x24, CardField::CORRUPTED}),
    [](const ::testing::TestParamInfo<StallCase>& param_info) {
        return std::string(param_info.param.name);
    });

class AntiCollisionBadSelect : public AntiCollision, public ::testing::WithParamInterface<Bytes> {};

TEST_P(AntiCollisionBadSelect, AddsNothingAndStartsAgain) {
    connect();
    field.add(CARD_1);
    field.select_answer = GetParam();
    FieldPeer peer_side(field, peer);
    std::vector<std::string> listed = {"not read"};
    bool selects_repeated = false;
    run_test_window([&](HWND dialog) {
        selects_repeated = wait_off_window_thread([&] { return field.count(&CardField::select) >= 3; }, 5000);
        listed = list_box_items(GetDlgItem(dialog, IDC_UID_LIST));
    });
    EXPECT_TRUE(selects_repeated);
    EXPECT_EQ(std::vector<std::string>{}, listed);
    EXPECT_EQ(0, field.count(&CardField::hlta));
}

INSTANTIATE_TEST_SUITE_P(
    FailedOrShort, AntiCollisionBadSelect,
    ::testing::Values(frame_of(0x01, {0x08, 0xC0, 0x11, 0x22, 0x33, 0x20}),  // status 1
                      frame_of(0x00, {0x08, 0xC0, 0x11, 0x22})));           // no full UID

TEST_F(AntiCollision, WindowOpensOverTheDisabledMainWindowAtItsClientOrigin) {
    connect();
    FieldPeer peer_side(field, peer);
    // A dialog template places the client area, so the two client origins meet.
    POINT origin = {0, 0}, placed = {0, 0};
    ClientToScreen(window, &origin);
    BOOL main_enabled_while_open = TRUE;
    HWND owner = NULL;
    run_test_window([&](HWND dialog) {
        ClientToScreen(dialog, &placed);
        owner = GetWindow(dialog, GW_OWNER);
        main_enabled_while_open = IsWindowEnabled(window);
    });
    EXPECT_EQ(origin.x, placed.x);
    EXPECT_EQ(origin.y, placed.y);
    EXPECT_EQ(window, owner);
    EXPECT_FALSE(main_enabled_while_open);
    EXPECT_TRUE(IsWindowEnabled(window));
}

TEST_F(AntiCollision, ButtonDoesNothingWhileDisconnected) {
    click(IDC_ANTICOLL_TEST);  // would not return if the window opened
    EXPECT_EQ(nullptr, FindWindowA("#32770", "Anti-Collision Test"));
    EXPECT_EQ(CYCLE_SEND_REQA, anticollision_cycle.state);
    EXPECT_EQ(Bytes{}, peer.drain());
}

// The cycle's steps driven one at a time: the window's own timer is stopped and each
// WM_TIMER is sent by the test.
class AntiCollisionStall : public TesterWindow {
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
    void steps(int n) {
        for (int i = 0; i < n; ++i) SendMessageA(dialog, WM_TIMER, TIMER_ANTICOLL, 0);
    }
};

TEST_F(AntiCollisionStall, WaitingForAReqaAnswerGivesUpAfterTwentySteps) {
    steps(1);
    EXPECT_EQ(Bytes({0x02, 0x01, 0x21, 0xDD}), peer.read(4, 1000));
    steps(ANTICOLL_STALL_STEPS - 1);
    EXPECT_EQ(CYCLE_WAIT_REQA, anticollision_cycle.state);
    steps(1);
    EXPECT_EQ(CYCLE_SEND_REQA, anticollision_cycle.state);
    EXPECT_EQ(Bytes{}, peer.drain());
    steps(1);
    EXPECT_EQ(Bytes({0x02, 0x01, 0x21, 0xDD}), peer.read(4, 1000));
}

// The count is per wait: steps spent waiting for the REQA answer do not shorten the
// wait for the SELECT answer.
TEST_F(AntiCollisionStall, WaitingForASelectAnswerGivesUpAfterTwentyStepsOfItsOwn) {
    steps(1);
    steps(ANTICOLL_STALL_STEPS - 5);
    answer({0x02, 0x03, 0x00, 0x04, 0x00, 0xF8});
    EXPECT_EQ(CYCLE_SEND_SELECT, anticollision_cycle.state);
    steps(1);
    EXPECT_EQ(Bytes({0x02, 0x01, 0x24, 0xDA}), peer.read(4, 1000));
    steps(ANTICOLL_STALL_STEPS - 1);
    EXPECT_EQ(CYCLE_WAIT_SELECT, anticollision_cycle.state);
    steps(1);
    EXPECT_EQ(CYCLE_SEND_REQA, anticollision_cycle.state);
    steps(1);
    EXPECT_EQ(Bytes({0x02, 0x01, 0x21, 0xDD}), peer.read(4, 1000));
}

}  // namespace
