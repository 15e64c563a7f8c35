// The frame parser against a plain model of the framing, over any byte stream cut into
// any reads and quiet ticks.
//
// Input: a sequence of steps, each an operation byte followed by what it needs:
//   00-7F  one read of op + 1 bytes, taken from the input that follows
//   80-BF  (op & 3F) + 1 ticks that bring nothing
//   C0-FF  one read of ((op & 3F) + 1) * 16 bytes (at most 1000, one port read)
// Every read is preceded by its own tick, as in the receive poll. A read is cut short
// where the input ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "reader/reader_protocol.h"

namespace {

struct Event {
    bool good;                  // a delivered frame; false: a checksum error
    std::vector<uint8_t> bytes; // LEN, status, data bytes (empty for an error)
};

// ---- what the parser reports

std::vector<Event> seen;
WindowHandle const fake_window = reinterpret_cast<WindowHandle>(static_cast<uintptr_t>(0x5A5A));

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void on_frame(WindowHandle window, const ResponseFrame& frame) {
    check(window == fake_window);
    const uint32_t data_count = frame.length >= 1 ? frame.length - 1u : 0u;
    check(frame.data_count == data_count);
    Event e;
    e.good = true;
    e.bytes.push_back(frame.length);
    e.bytes.push_back(frame.status);
    e.bytes.insert(e.bytes.end(), frame.data, frame.data + frame.data_count);
    seen.push_back(e);
}

void on_error(WindowHandle window) {
    check(window == fake_window);
    seen.push_back(Event{false, {}});
}

const FrameHandler handler = {on_frame, on_error};

// ---- the model: a frame is STX, LEN, LEN payload bytes, CHK. The parser's position is
// 8-bit, so once 256 bytes of a frame are held (LEN 254 or 255) the frame is dropped and
// hunting resumes. After 50 quiet ticks in a row a partial frame is dropped.

struct Model {
    bool in_frame = false;
    std::vector<uint8_t> frame;  // STX, LEN, payload so far
    int quiet_ticks = 0;         // ticks without a byte since the last byte
    std::vector<Event> events;

    void tick_start() {
        if (quiet_ticks >= 50) in_frame = false;
    }
    void tick_end(bool brought_bytes) {
        if (brought_bytes)
            quiet_ticks = 0;
        else
            ++quiet_ticks;
    }
    void byte(uint8_t b) {
        if (!in_frame) {
            if (b == 0x02) {
                in_frame = true;
                frame.assign(1, b);
            }
            return;
        }
        const size_t held = frame.size();
        if (held >= 2 && held == static_cast<size_t>(frame[1]) + 2) {
            // b is CHK: the complement of the sum of LEN and the payload.
            unsigned sum = 0;
            for (size_t i = 1; i < held; ++i) sum += frame[i];
            const uint8_t want = static_cast<uint8_t>(~sum);
            in_frame = false;
            if (b != want) {
                events.push_back(Event{false, {}});
                return;
            }
            Event e;
            e.good = true;
            const uint8_t len = frame[1];
            e.bytes.push_back(len);
            // The status is the first payload byte; with no payload the CHK sits there.
            e.bytes.push_back(len >= 1 ? frame[2] : b);
            for (size_t i = 3; i < held; ++i) e.bytes.push_back(frame[i]);
            events.push_back(e);
            return;
        }
        frame.push_back(b);
        if (frame.size() == 256) in_frame = false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static FrameParser parser;
    memset(&parser, 0, sizeof parser);
    seen.clear();
    Model model;
    model.quiet_ticks = 50;  // nothing received yet: the parser starts with its countdown run out

    size_t at = 0;
    size_t compared = 0;
    while (at < size) {
        const uint8_t op = input[at++];
        size_t read = 0;
        int quiet = 0;
        if (op < 0x80)
            read = op + 1u;
        else if (op < 0xC0)
            quiet = (op & 0x3F) + 1;
        else
            read = ((op & 0x3Fu) + 1u) * 16u;
        if (read > READ_CHUNK_SIZE) read = READ_CHUNK_SIZE;
        if (read > size - at) read = size - at;

        for (int i = 0; i < quiet; ++i) {
            parser_idle_tick(parser);
            model.tick_start();
            model.tick_end(false);
        }
        if (op < 0x80 || op >= 0xC0) {
            parser_idle_tick(parser);
            model.tick_start();
            parser_feed(parser, input + at, static_cast<uint32_t>(read), fake_window, handler);
            for (size_t i = 0; i < read; ++i) model.byte(input[at + i]);
            model.tick_end(read > 0);
            at += read;
        }
        // Compared after every step, so a report that comes a read too early or too late
        // is caught, not only a wrong total.
        check(seen.size() == model.events.size());
        for (; compared < seen.size(); ++compared) {
            check(seen[compared].good == model.events[compared].good);
            check(seen[compared].bytes == model.events[compared].bytes);
        }
    }
    return 0;
}
