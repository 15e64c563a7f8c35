// The anti-collision test window against the simulator's field of cards.
#include <functional>

#include "tests/e2e/session.h"

namespace {

enum { FIND_TIMEOUT_MS = 15000 };

using Uids = std::vector<std::string>;

class AntiCollisionSession : public Session {
protected:
    HWND list = NULL;

    // The test window opened and driven (see run_anticollision_window), its list in list.
    void run_test_window(const std::function<void()>& drive) {
        ASSERT_TRUE(run_anticollision_window([&](HWND dialog) {
            list = GetDlgItem(dialog, IDC_UID_LIST);
            drive();
        })) << "the test window did not open";
    }

    Uids listed() { return list_box_items(list); }
    bool wait_listed(const Uids& uids) {
        return wait_off_window_thread([&] { return listed() == uids; }, FIND_TIMEOUT_MS);
    }
    // Waits for n more REQA commands than the simulator has seen so far.
    bool wait_passes(int n) {
        int target = count_commands(read_trace(), CMD_REQA) + n;
        return wait_off_window_thread([&] { return count_commands(read_trace(), CMD_REQA) >= target; },
                                      FIND_TIMEOUT_MS);
    }

    // A field command acted on: its reply is in the simulator's output.
    void field_command(const std::string& command, const std::string& reply) {
        ASSERT_TRUE(sim_field_command(command));
        ASSERT_TRUE(wait_until([&] { return sim_output().find(reply) != std::string::npos; }, 10000))
            << "the simulator did not act on '" << command << "'";
    }
};

// All three Type A cards of the default deck, found once each and listed in sorted
// order; the Type B card is not. A card that comes back starts a new list.
TEST_F(AntiCollisionSession, ListsTheThreeCardsSortedAndAReenteringCardStartsANewList) {
    start();
    const Uids all = {UID_CARD_2, UID_CARD_1, UID_CARD_3};
    Uids while_halted, after_reentry, later;
    int finds_before_reentry = 0;
    run_test_window([&] {
        if (!wait_listed(all)) return;
        wait_passes(5);  // every card is halted: REQA keeps failing
        while_halted = listed();
        finds_before_reentry = count_commands(read_trace(), CMD_HLTA);
        sim_field_command("reenter 2");
        wait_listed({UID_CARD_2});
        after_reentry = listed();
        wait_passes(5);
        later = listed();
    });
    EXPECT_EQ(all, while_halted);
    EXPECT_EQ(3, finds_before_reentry);  // one find (one HLTA, one beep) per card
    EXPECT_EQ(Uids({UID_CARD_2}), after_reentry);
    EXPECT_EQ(Uids({UID_CARD_2}), later);
    EXPECT_EQ(4, count_commands(read_trace(), CMD_HLTA));
}

// Every third answer is lost, or comes with a bad checksum: a lost REQA or SELECT answer
// stalls the cycle for one second (20 steps), and it then goes on and still finds cards.
// With every third answer lost, finds come in unbroken runs: only HLTA answers, which
// the cycle does not wait for, are lost within a run.
class AntiCollisionLostAnswers : public AntiCollisionSession,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(AntiCollisionLostAnswers, CycleStartsAgainAfterASecondAndStillListsTheCards) {
    start(GetParam());
    ASSERT_NO_FATAL_FAILURE(field_command("remove 2", "card 2 left the field"));
    Uids first, second;
    bool stalled = false;
    run_test_window([&] {
        wait_listed({UID_CARD_1, UID_CARD_3});
        first = listed();
        // Both cards halted, REQA fails; the third answer after them is lost.
        stalled = wait_off_window_thread([&] {
            std::vector<TraceLine> trace = read_trace();
            for (size_t i = 1; i < trace.size(); ++i) {
                bool lost = trace[i].decoding.find("dropped") != std::string::npos ||
                            trace[i].decoding.find("corrupted") != std::string::npos;
                if (lost && trace[i - 1].bytes.size() > 2 && trace[i - 1].bytes[2] == CMD_REQA &&
                    count_commands(std::vector<TraceLine>(trace.begin() + i, trace.end()), CMD_REQA) >= 2)
                    return true;
            }
            return false;
        }, FIND_TIMEOUT_MS);
        // Written at once, so the simulator acts on both in the same poll.
        sim_field_command("add 2\nreset");
        wait_listed({UID_CARD_2, UID_CARD_1, UID_CARD_3});
        second = listed();
    });
    EXPECT_EQ(Uids({UID_CARD_1, UID_CARD_3}), first);
    EXPECT_TRUE(stalled) << "no REQA answer was lost, or the cycle stopped after it";
    EXPECT_EQ(Uids({UID_CARD_2, UID_CARD_1, UID_CARD_3}), second);

    // Each lost REQA or SELECT answer is waited out for 20 steps of 50 ms before the
    // next REQA; the bounds are generous.
    std::vector<TraceLine> trace = read_trace();
    int stalls = 0;
    for (size_t i = 1; i < trace.size(); ++i) {
        const TraceLine& answer = trace[i];
        if (answer.command || (answer.decoding.find("dropped") == std::string::npos &&
                               answer.decoding.find("corrupted") == std::string::npos))
            continue;
        uint8_t code = trace[i - 1].bytes.size() > 2 ? trace[i - 1].bytes[2] : 0;
        if (code != CMD_REQA && code != CMD_SELECT) continue;
        for (size_t j = i + 1; j < trace.size(); ++j) {
            if (trace[j].command && trace[j].bytes.size() > 2) {
                EXPECT_EQ(CMD_REQA, trace[j].bytes[2]) << "after the lost answer at " << answer.at_s;
                double waited = trace[j].at_s - answer.at_s;
                EXPECT_GE(waited, 0.9) << "after the lost answer at " << answer.at_s;
                EXPECT_LT(waited, 10.0) << "after the lost answer at " << answer.at_s;
                ++stalls;
                break;
            }
        }
    }
    EXPECT_GE(stalls, 1);
}

INSTANTIATE_TEST_SUITE_P(DroppedOrCorrupted, AntiCollisionLostAnswers,
                         ::testing::Values("--drop-every 3", "--corrupt-every 3"));

}  // namespace
