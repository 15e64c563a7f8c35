// The receive tick end to end: bytes written by a pty peer, read by the POSIX backend,
// parsed by poll_receiver, delivered to a recording handler.
#include <vector>

#include "pty_peer.h"
#include "reader/bytes.h"

namespace {

// What one step of a schedule does: the peer sends bytes (if any) and one tick reads
// them, then the given number of ticks pass with nothing on the line.
struct Step {
    // When this is empty, run() neither sends nor waits, but the step still takes its one tick.
    Bytes bytes;
    // These come on top of the reading tick, so {bytes, 49} makes 50 calls to poll_receiver, of
    // which 49 find nothing new.
    int quiet_ticks;
};

// One call of the handler, stamped with the schedule step in which it came, so a test checks when
// a frame completed as well as what it held.
struct Event {
    int step;
    bool good;  // on_response_frame; otherwise on_checksum_error
    uint8_t length;
    uint8_t status;
    Bytes data;
    bool operator==(const Event& o) const {
        return step == o.step && good == o.good && length == o.length && status == o.status &&
               data == o.data;
    }
};

// Lets a failed comparison print readable events. The bytes go through int because a stream would
// print uint8_t as a character.
std::ostream& operator<<(std::ostream& os, const Event& e) {
    os << "{step " << e.step << (e.good ? " frame len " : " checksum error len ") << int(e.length)
       << " status " << int(e.status) << " data";
    for (uint8_t b : e.data) os << ' ' << int(b);
    return os << '}';
}

Event good(int step, uint8_t length, uint8_t status, Bytes data) {
    return Event{step, true, length, status, data};
}
// The error callback carries no frame, so the other fields are fixed at zero and two errors
// compare equal whenever their steps match.
Event bad(int step) { return Event{step, false, 0, 0, {}}; }

int context_record;  // stands for the caller's own record, passed through untouched
void* const the_context = &context_record;
std::vector<Event> events;
// The callbacks are told nothing of the schedule, so whoever drives the ticks must set this before
// calling poll_receiver.
int current_step;
// Sticky: the callbacks only ever OR into it, so one check after many cases covers them all.
bool wrong_context;

// Copies the payload into a vector of its own, so the event stays valid whatever later happens to
// the frame's storage.
void record_frame(void* context, const ResponseFrame& frame) {
    wrong_context |= context != the_context;
    events.push_back(good(current_step, frame.length, frame.status,
                          Bytes(frame.data, frame.data + frame.data_count)));
}
void record_error(void* context) {
    wrong_context |= context != the_context;
    events.push_back(bad(current_step));
}
const FrameHandler recorder = {record_frame, record_error};

// The left operand is taken by value, so joining shared constants such as atqa + atqa leaves them
// unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// CHK is the complement of the low byte of LEN plus payload: 03 + 00 + 04 + 00 = 07, and ~07 = F8.
const Bytes atqa = {0x02, 0x03, 0x00, 0x04, 0x00, 0xF8};
const Bytes bare_ok = {0x02, 0x01, 0x00, 0xFE};

// Answers and commands share one layout, so the command builder serves here with the status in the
// head slot. Status 1C with data 90 00 gives LEN 03, sum AF and CHK 50.
Bytes answer(uint8_t status, const Bytes& data) {
    uint8_t out[FRAME_BUFFER_SIZE];
    uint32_t n = build_frame(status, static_cast<uint32_t>(data.size()), data.data(), out);
    return Bytes(out, out + n);
}

// A frame whose LEN cannot complete in the 8-bit position: LEN, LEN payload bytes, CHK.
Bytes overlong(uint8_t len) {
    // CHK is made correct on purpose, so that LEN alone keeps the frame from completing. The
    // filler 0x11 is not STX, so once the position has come round to 0 the leftover bytes cannot
    // start a false frame ahead of the one that follows.
    Bytes frame = {0x02, len};
    uint8_t sum = len;
    for (int i = 0; i < len; ++i) {
        frame.push_back(0x11);
        sum = static_cast<uint8_t>(sum + 0x11);
    }
    frame.push_back(static_cast<uint8_t>(~sum));
    return frame;
}

// Neighbouring bytes differ, so a shifted or lost byte shows. At 252 bytes the values wrap past
// FF, which also puts an STX value, 02, at index 210 inside the payload.
Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i + 0x30);
    return b;
}

struct ParserCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Event> want;
};

// The first argument of good() and bad() is the zero-based step in which the event must come. In
// the case that continues the old frame, 02 03 00 is followed by 02 01 00 FE: LEN 3 takes 00 02 01
// as payload and the next 00 as CHK, but 03 + 00 + 02 + 01 = 06 calls for F9, so an error is
// reported and FE is left as noise.
const ParserCase parser_cases[] = {
    {"whole frame in one tick", {{atqa, 0}}, {good(0, 3, 0x00, {0x04, 0x00})}},
    {"split over three ticks, 49 quiet ticks between",
     {{{0x02, 0x03}, 49}, {{0x00, 0x04}, 49}, {{0x00, 0xF8}, 0}},
     {good(2, 3, 0x00, {0x04, 0x00})}},
    {"50 quiet ticks abandon the partial frame, the rest is noise",
     {{{0x02, 0x03, 0x00}, 50}, {{0x04, 0x00, 0xF8}, 0}, {bare_ok, 0}},
     {good(2, 1, 0x00, {})}},
    {"after 50 quiet ticks the next tick hunts afresh",
     {{{0x02, 0x03, 0x00}, 50}, {bare_ok, 0}},
     {good(1, 1, 0x00, {})}},
    {"after 49 quiet ticks the same bytes continue the old frame",
     {{{0x02, 0x03, 0x00}, 49}, {bare_ok, 0}},
     {bad(1)}},
    {"noise before STX", {{Bytes{0xFF, 0x00, 0x13, 0xFE} + atqa, 0}}, {good(0, 3, 0x00, {0x04, 0x00})}},
    {"wrong CHK", {{{0x02, 0x01, 0x00, 0xFF}, 0}}, {bad(0)}},
    {"hunting resumes right after a bad CHK",
     {{Bytes{0x02, 0x01, 0x00, 0xFF} + bare_ok, 0}},
     {bad(0), good(0, 1, 0x00, {})}},
    {"two frames in one read", {{atqa + atqa, 0}},
     {good(0, 3, 0x00, {0x04, 0x00}), good(0, 3, 0x00, {0x04, 0x00})}},
    {"noise and two frames in one read", {{Bytes{0x55} + atqa + answer(0x1C, {0x90, 0x00}), 0}},
     {good(0, 3, 0x00, {0x04, 0x00}), good(0, 3, 0x1C, {0x90, 0x00})}},
    {"STX inside the payload is payload", {{{0x02, 0x03, 0x00, 0x02, 0x02, 0xF8}, 0}},
     {good(0, 3, 0x00, {0x02, 0x02})}},
    {"STX as status and data", {{{0x02, 0x02, 0x02, 0x02, 0xF9}, 0}}, {good(0, 2, 0x02, {0x02})}},
    {"LEN 0 with CHK FF is good, its CHK read as the status", {{{0x02, 0x00, 0xFF}, 0}},
     {good(0, 0, 0xFF, {})}},
    {"LEN 0 with another CHK", {{{0x02, 0x00, 0xFE}, 0}}, {bad(0)}},
    {"LEN 253 completes", {{answer(0x00, counting(252)), 0}}, {good(0, 253, 0x00, counting(252))}},
    {"LEN 254 never completes", {{overlong(254) + bare_ok, 0}}, {good(0, 1, 0x00, {})}},
    {"LEN 255 never completes", {{overlong(255) + bare_ok, 0}}, {good(0, 1, 0x00, {})}},
    {"a frame may span several reads", {{Bytes(atqa.begin(), atqa.begin() + 1), 0},
                                        {Bytes(atqa.begin() + 1, atqa.end() - 1), 3},
                                        {Bytes(atqa.end() - 1, atqa.end()), 0}},
     {good(2, 3, 0x00, {0x04, 0x00})}},
};

class FrameParserTick : public NativeLink {
protected:
    void SetUp() override {
        // The base resets the link, the port table and the parser; the lines after it clear what
        // the callbacks recorded.
        NativeLink::SetUp();
        events.clear();
        wrong_context = false;
    }

    void run(const std::vector<Step>& steps, const PtyPeer& peer) {
        for (size_t i = 0; i < steps.size(); ++i) {
            current_step = static_cast<int>(i);
            if (!steps[i].bytes.empty()) {
                peer.send(steps[i].bytes);
                // Without this wait the tick could run before the bytes arrive, which would move
                // the event to a later tick and shift the count of quiet ticks.
                peer.wait_delivered();
            }
            poll_receiver(the_context, recorder);
            for (int t = 0; t < steps[i].quiet_ticks; ++t) poll_receiver(the_context, recorder);
        }
    }
};

TEST_F(FrameParserTick, ScheduleTable) {
    for (const ParserCase& c : parser_cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // SetUp runs once for the whole table, so each case has to clear the parser itself, or a
        // partial frame would leak into the next one.
        memset(&frame_parser, 0, sizeof frame_parser);
        PtyPeer peer;
        connect(peer);
        run(c.steps, peer);
        EXPECT_EQ(c.want, events);
        // The next case connects on port 1 again, and opening a port that is still open is
        // refused.
        close_port(1);
    }
    EXPECT_FALSE(wrong_context);
}

// Disconnected, a tick reads nothing but still counts down: what the peer sent waits on
// the line, and a partial frame from before is abandoned after 50 ticks all the same.
TEST_F(FrameParserTick, DisconnectedTicksOnlyCountDown) {
    // The three bytes start a countdown of 50. After 49 disconnected ticks the connected one still
    // continues the frame; after 50 it drops the partial frame first, and 04 00 F8 has no STX to
    // start a new one.
    for (int quiet : {49, 50}) {
        SCOPED_TRACE(quiet);
        events.clear();
        memset(&frame_parser, 0, sizeof frame_parser);
        PtyPeer peer;
        connect(peer);
        run({{{0x02, 0x03, 0x00}, 0}}, peer);
        // Only the flag changes. The port stays open, so the bytes sent next wait on the line.
        link_state.connected = 0;
        peer.send({0x04, 0x00, 0xF8});
        peer.wait_delivered();
        for (int t = 0; t < quiet; ++t) poll_receiver(the_context, recorder);
        EXPECT_TRUE(events.empty());
        link_state.connected = 1;
        // run() left this at 0; the frame's second half counts as step 1.
        current_step = 1;
        poll_receiver(the_context, recorder);
        if (quiet == 49)
            EXPECT_EQ(std::vector<Event>{good(1, 3, 0x00, {0x04, 0x00})}, events);
        else
            EXPECT_TRUE(events.empty());
        close_port(1);
    }
}

// The parser itself, without a line: the countdown reaches 0 and stays there.
TEST(FrameParserState, IdleCountdownStopsAtZeroAndKeepsHunting) {
    FrameParser parser = {};
    // STX and a LEN of 5 leave the frame unfinished, so the position stays at 2 with the countdown
    // full.
    parser_feed(parser, Bytes{0x02, 0x05}.data(), 2, the_context, recorder);
    EXPECT_EQ(IDLE_TICKS, parser.idle_countdown);
    EXPECT_EQ(2, parser.position);
    for (int t = 0; t < IDLE_TICKS; ++t) parser_idle_tick(parser);
    EXPECT_EQ(0, parser.idle_countdown);
    // Reaching 0 does not yet clear the position; the following tick does that, which is why
    // exactly 50 quiet ticks are needed before a frame is dropped.
    EXPECT_EQ(2, parser.position);
    parser_idle_tick(parser);
    EXPECT_EQ(0, parser.idle_countdown);
    EXPECT_EQ(0, parser.position);
}

}  // namespace
