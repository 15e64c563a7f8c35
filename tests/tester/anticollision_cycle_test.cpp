// The anti-collision cycle stepped by hand against a field of Type A cards: each step's
// command is answered at once, through the real frame parser, before the next step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "reader/bytes.h"
#include "reader/command_set.h"
#include "tester/anticollision_cycle.h"

namespace {

// STX, LEN, head, data, complement of the sum: the sum is taken here, apart from the
// sender's own.
Bytes frame_of(uint8_t head, const Bytes& data = {}) {
    Bytes frame = {0x02, uint8_t(data.size() + 1), head};
    for (uint8_t b : data) frame.push_back(b);
    unsigned sum = 0;
    for (size_t i = 1; i < frame.size(); ++i) sum += frame[i];
    frame.push_back(uint8_t(~sum));
    return frame;
}

const Bytes NO_CARD = {0x02, 0x01, 0x01, 0xFD};  // status 1: nothing answered

enum CardState { IDLE, READY, ACTIVE, HALT };

// A card the peer plays: its UID and ISO/IEC 14443-3 state.
struct PlayedCard {
    Bytes uid;
    CardState state;
};

// The reader with cards in front of it, as ISO/IEC 14443-3 has them behave: REQA wakes
// only IDLE cards (and sends woken ones back to IDLE), SELECT picks one READY card and
// sends the rest back to IDLE, HLTA puts the selected card to HALT, where only leaving
// the field wakes it.
struct CardField {
    std::vector<PlayedCard> cards;
    Bytes select_answer;  // when set, every SELECT gets this instead
    // The first answer to fault_code is lost on the line, or arrives with a bad CHK.
    enum Fault { NONE, LOST, CORRUPTED } fault = NONE;
    uint8_t fault_code = 0;
    int reqa = 0, select = 0, hlta = 0;

    void add(const Bytes& uid) { cards.push_back({uid, IDLE}); }

    // The cards leave the field and come back: power-up puts every one in IDLE.
    void reenter() {
        for (PlayedCard& card : cards) card.state = IDLE;
    }

    Bytes answer(uint8_t code) {
        Bytes reply = answer_unfaulted(code);
        if (fault != NONE && code == fault_code) {
            if (fault == LOST) reply.clear();
            if (fault == CORRUPTED) reply.back() ^= 0xFF;
            fault = NONE;
        }
        return reply;
    }

    Bytes answer_unfaulted(uint8_t code) {
        switch (code) {
        case CMD_REQA: {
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
        case CMD_SELECT: {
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
        case CMD_HLTA:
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

// The cycle, its field, and the list as the steps' actions leave it (in the order found:
// sorting is the list box's business).
struct CycleRun {
    AntiCollisionCycle cycle = {};
    CardField field;
    FrameParser parser = {};
    std::vector<std::string> list;
    int beeps = 0, empties = 0, steps_taken = 0;
    std::vector<std::pair<uint8_t, int>> sent;  // command and the step that sent it

    static void on_frame(void* context, const ResponseFrame& frame) {
        anticollision_on_frame(static_cast<CycleRun*>(context)->cycle, frame);
    }
    static void on_checksum_error(void*) {}

    void step() {
        AntiCollisionAction action = anticollision_step(cycle);
        ++steps_taken;
        if (action.send) {
            sent.push_back({action.command, steps_taken});
            Bytes reply = field.answer(action.command);
            static const FrameHandler handler = {on_frame, on_checksum_error};
            parser_feed(parser, reply.data(), uint32_t(reply.size()), this, handler);
        }
        if (action.beep) ++beeps;
        if (action.empty_list) {
            list.clear();
            ++empties;
        }
        if (action.list_uid) list.push_back(action.uid_text.text);
    }
    void steps(int n) {
        for (int i = 0; i < n; ++i) step();
    }
    // Steps until `passes` more REQA commands than so far have gone out (at most 500 steps).
    void passes(int n) {
        const int target = field.reqa + n;
        for (int i = 0; i < 500 && field.reqa < target; ++i) step();
    }
    void until_finds(int hlta) {
        for (int i = 0; i < 500 && field.hlta < hlta; ++i) step();
    }
};

const Bytes CARD_1 = {0xC0, 0x11, 0x22, 0x33};
const Bytes CARD_2 = {0x0A, 0x0B, 0x0C, 0x0D};
const Bytes CARD_3 = {0x5E, 0x6F, 0x70, 0x81};
using List = std::vector<std::string>;

TEST(AntiCollisionCycle, ThreeCardsAreFoundInOneRunOfFinds) {
    CycleRun run;
    run.field.add(CARD_1);
    run.field.add(CARD_2);
    run.field.add(CARD_3);
    run.until_finds(3);
    run.passes(5);
    EXPECT_EQ(List({"C0 11 22 33 ", "0A 0B 0C 0D ", "5E 6F 70 81 "}), run.list);
    EXPECT_EQ(3, run.field.hlta);  // one find (and one beep) per card
    EXPECT_EQ(3, run.beeps);
    EXPECT_EQ(1, run.empties);  // the first find starts the list, the next two add to it
}

TEST(AntiCollisionCycle, HaltedCardStaysListedAndReenteringStartsANewList) {
    CycleRun run;
    run.field.add(CARD_1);
    run.until_finds(1);
    run.passes(1);
    const List first = run.list;
    run.passes(5);  // REQA keeps failing: the card is halted
    const List while_halted = run.list;
    const int finds_while_halted = run.field.hlta;
    run.field.reenter();
    run.until_finds(2);
    run.passes(2);
    const List card = {"C0 11 22 33 "};
    EXPECT_EQ(card, first);
    EXPECT_EQ(card, while_halted);
    EXPECT_EQ(1, finds_while_halted);
    EXPECT_EQ(card, run.list);  // emptied first, so the card is not listed twice
    EXPECT_EQ(2, run.field.hlta);
    EXPECT_EQ(2, run.empties);
    EXPECT_EQ(2, run.beeps);
}

// One pass from REQA, answered by hand: a card answers REQA and SELECT, or nothing does.
void pass(AntiCollisionCycle& cycle, bool card) {
    static const Bytes NOTHING = {0x01};                                  // status 1
    static const Bytes ATQA = {0x00, 0x04, 0x00};                         // status, ATQA
    static const Bytes SELECTED = {0x00, 0x08, 0xC0, 0x11, 0x22, 0x33, 0x20};  // status, UID...
    anticollision_step(cycle);  // REQA
    if (!card) {
        anticollision_on_frame(cycle, ResponseFrame{1, 0x01, 0, NOTHING.data() + 1});
        return;
    }
    anticollision_on_frame(cycle, ResponseFrame{3, 0x00, 2, ATQA.data() + 1});
    anticollision_step(cycle);  // SELECT
    anticollision_on_frame(cycle, ResponseFrame{7, 0x00, 6, SELECTED.data() + 1});
}

// The list refresh rule: a find in the pass right after a find adds to the list; a find
// after a pass that found nothing starts a new one. The very first find starts one too.
TEST(AntiCollisionCycle, FindAfterAnEmptyPassStartsANewList) {
    struct {
        int empty_passes;  // REQA passes that find nothing between two finds
        bool emptied;
    } cases[] = {{0, false}, {1, true}, {3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.empty_passes);
        AntiCollisionCycle cycle = {};
        pass(cycle, true);
        ASSERT_EQ(CYCLE_SEND_HLTA, cycle.state);
        EXPECT_TRUE(anticollision_step(cycle).empty_list);
        for (int i = 0; i < c.empty_passes; ++i) pass(cycle, false);
        pass(cycle, true);
        ASSERT_EQ(CYCLE_SEND_HLTA, cycle.state);
        EXPECT_EQ(c.emptied, anticollision_step(cycle).empty_list);
    }
}

TEST(AntiCollisionCycle, FindActionSendsHltaBeepsAndListsTheUid) {
    AntiCollisionCycle cycle = {};
    cycle.state = CYCLE_SEND_HLTA;
    const uint8_t uid[4] = {0x0A, 0xB1, 0xC2, 0xFF};
    for (int i = 0; i < 4; ++i) cycle.uid[i] = uid[i];
    cycle.refresh_countdown = 1;
    AntiCollisionAction action = anticollision_step(cycle);
    EXPECT_TRUE(action.send);
    EXPECT_EQ(CMD_HLTA, action.command);
    EXPECT_TRUE(action.beep);
    EXPECT_FALSE(action.empty_list);
    EXPECT_TRUE(action.list_uid);
    EXPECT_STREQ("0A B1 C2 FF ", action.uid_text.text);
    EXPECT_EQ(2, cycle.refresh_countdown);
    EXPECT_EQ(CYCLE_SEND_REQA, cycle.state);
}

// A lost or corrupted answer would leave the cycle waiting for ever, since its own
// commands are the only traffic; after 20 steps it starts the pass again.
struct StallCase {
    const char* name;
    uint8_t code;  // the command whose answer goes wrong
    CardField::Fault fault;
};

class AntiCollisionStalled : public ::testing::TestWithParam<StallCase> {};

TEST_P(AntiCollisionStalled, StartsAgainAfterTwentyStepsAndFindsTheCard) {
    const StallCase& c = GetParam();
    CycleRun run;
    run.field.add(CARD_1);
    run.field.fault = c.fault;
    run.field.fault_code = c.code;
    run.until_finds(1);
    run.passes(1);
    EXPECT_EQ(List({"C0 11 22 33 "}), run.list);
    EXPECT_EQ(1, run.field.hlta);

    // Nothing is sent while the cycle waits; the 21st step after sends REQA again.
    size_t faulted = 0;
    while (faulted < run.sent.size() && run.sent[faulted].first != c.code) ++faulted;
    ASSERT_LT(faulted + 1, run.sent.size());
    EXPECT_EQ(CMD_REQA, run.sent[faulted + 1].first);
    EXPECT_EQ(ANTICOLL_STALL_STEPS + 1, run.sent[faulted + 1].second - run.sent[faulted].second);
}

INSTANTIATE_TEST_SUITE_P(
    LostOrCorrupted, AntiCollisionStalled,
    ::testing::Values(StallCase{"ReqaAnswerLost", CMD_REQA, CardField::LOST},
                      StallCase{"ReqaAnswerCorrupted", CMD_REQA, CardField::CORRUPTED},
                      StallCase{"SelectAnswerLost", CMD_SELECT, CardField::LOST},
                      StallCase{"SelectAnswerCorrupted", CMD_SELECT, CardField::CORRUPTED}),
    [](const ::testing::TestParamInfo<StallCase>& param_info) {
        return std::string(param_info.param.name);
    });

class AntiCollisionBadSelect : public ::testing::TestWithParam<Bytes> {};

TEST_P(AntiCollisionBadSelect, AddsNothingAndStartsAgain) {
    CycleRun run;
    run.field.add(CARD_1);
    run.field.select_answer = GetParam();
    for (int i = 0; i < 500 && run.field.select < 3; ++i) run.step();
    EXPECT_EQ(3, run.field.select);
    EXPECT_EQ(List{}, run.list);
    EXPECT_EQ(0, run.field.hlta);
    EXPECT_EQ(0, run.beeps);
}

INSTANTIATE_TEST_SUITE_P(
    FailedOrShort, AntiCollisionBadSelect,
    ::testing::Values(frame_of(0x01, {0x08, 0xC0, 0x11, 0x22, 0x33, 0x20}),  // status 1
                      frame_of(0x00, {0x08, 0xC0, 0x11, 0x22})));           // no full UID

// Steps with no answer at all: each wait gives up after its own twenty steps.
class AntiCollisionStall : public ::testing::Test {
protected:
    AntiCollisionCycle cycle = {};
    // The commands sent by the next n steps, the answers withheld.
    std::vector<uint8_t> silent_steps(int n) {
        std::vector<uint8_t> sent;
        for (int i = 0; i < n; ++i) {
            AntiCollisionAction action = anticollision_step(cycle);
            if (action.send) sent.push_back(action.command);
        }
        return sent;
    }
};

TEST_F(AntiCollisionStall, WaitingForAReqaAnswerGivesUpAfterTwentySteps) {
    EXPECT_EQ(std::vector<uint8_t>{CMD_REQA}, silent_steps(1));
    EXPECT_EQ(std::vector<uint8_t>{}, silent_steps(ANTICOLL_STALL_STEPS - 1));
    EXPECT_EQ(CYCLE_WAIT_REQA, cycle.state);
    EXPECT_EQ(std::vector<uint8_t>{}, silent_steps(1));
    EXPECT_EQ(CYCLE_SEND_REQA, cycle.state);
    EXPECT_EQ(std::vector<uint8_t>{CMD_REQA}, silent_steps(1));
}

// The count is per wait: steps spent waiting for the REQA answer do not shorten the
// wait for the SELECT answer.
TEST_F(AntiCollisionStall, WaitingForASelectAnswerGivesUpAfterTwentyStepsOfItsOwn) {
    const Bytes reqa_answer = {0x00, 0x04, 0x00};  // status and ATQA
    silent_steps(1);
    silent_steps(ANTICOLL_STALL_STEPS - 5);
    anticollision_on_frame(cycle, ResponseFrame{3, 0x00, 2, reqa_answer.data() + 1});
    EXPECT_EQ(CYCLE_SEND_SELECT, cycle.state);
    EXPECT_EQ(std::vector<uint8_t>{CMD_SELECT}, silent_steps(1));
    EXPECT_EQ(std::vector<uint8_t>{}, silent_steps(ANTICOLL_STALL_STEPS - 1));
    EXPECT_EQ(CYCLE_WAIT_SELECT, cycle.state);
    EXPECT_EQ(std::vector<uint8_t>{}, silent_steps(1));
    EXPECT_EQ(CYCLE_SEND_REQA, cycle.state);
    EXPECT_EQ(std::vector<uint8_t>{CMD_REQA}, silent_steps(1));
}

// Every good frame drives the cycle, whatever command it answers: the frame step knows
// only the state and the status.
TEST(AntiCollisionCycle, FrameStepByStateAndStatus) {
    const Bytes select_data = {0x08, 0xC0, 0x11, 0x22, 0x33, 0x20};
    struct {
        int state;
        uint8_t status;
        int next;
    } cases[] = {
        {CYCLE_SEND_REQA, 0x00, CYCLE_SEND_REQA},     {CYCLE_WAIT_REQA, 0x00, CYCLE_SEND_SELECT},
        {CYCLE_WAIT_REQA, 0x05, CYCLE_SEND_REQA},     {CYCLE_SEND_SELECT, 0x00, CYCLE_SEND_SELECT},
        {CYCLE_WAIT_SELECT, 0x00, CYCLE_SEND_HLTA},   {CYCLE_WAIT_SELECT, 0x01, CYCLE_SEND_REQA},
        {CYCLE_SEND_HLTA, 0x00, CYCLE_SEND_HLTA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        SCOPED_TRACE(int(c.status));
        AntiCollisionCycle cycle = {};
        cycle.state = c.state;
        anticollision_on_frame(cycle, ResponseFrame{7, c.status, 6, select_data.data()});
        EXPECT_EQ(c.next, cycle.state);
        const uint8_t stored[4] = {0xC0, 0x11, 0x22, 0x33};
        const uint8_t untouched[4] = {0, 0, 0, 0};
        EXPECT_EQ(0, memcmp(c.next == CYCLE_SEND_HLTA && c.state == CYCLE_WAIT_SELECT ? stored
                                                                                      : untouched,
                            cycle.uid, 4));
    }
}

}  // namespace
