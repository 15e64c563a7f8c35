// The frame parser against a plain model of the framing, over any byte stream cut into
// any reads and quiet ticks.
//
// Input: a sequence of steps, each an operation byte followed by what it needs. Bytes are
// first put on the line, and the receive poll's reads then take them off it in order:
//   00-3F  op + 1 raw bytes from the input onto the line
//   40-4F  a frame onto the line: LEN from the next input byte, LEN payload bytes from
//          the input, and the CHK that matches
//   50-5F  the same with a CHK that does not match (off by (op & 0F) + 1)
//   60-6F  one tick reading at most (op & 0F) + 1 bytes of the line
//   70-7F  one tick reading at most ((op & 0F) + 1) * 64 bytes (1000 at most, one port read)
//   80-BF  (op & 3F) + 1 ticks that bring nothing
//   C0-FF  one tick reading what the line holds (1000 bytes at most)
// Every tick runs the idle countdown before its read, as the receive poll does. What is
// still on the line when the input ends is read by ticks of 1000 bytes. A frame is cut
// short where the input ends.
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
int fake_context_record;
void* const fake_window = &fake_context_record;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void on_frame(void* window, const ResponseFrame& frame) {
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

void on_error(void* window) {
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

struct Run {
    FrameParser* parser;
    Model model;
    std::vector<uint8_t> line;  // sent, not yet read
    size_t line_at = 0;
    size_t compared = 0;

    // One receive tick: the countdown, then one read of at most `want` bytes off the line.
    void tick(size_t want) {
        size_t n = line.size() - line_at;
        if (n > want) n = want;
        if (n > READ_CHUNK_SIZE) n = READ_CHUNK_SIZE;
        const uint8_t* bytes = line.data() + line_at;
        parser_idle_tick(*parser);
        model.tick_start();
        parser_feed(*parser, bytes, static_cast<uint32_t>(n), fake_window, handler);
        for (size_t i = 0; i < n; ++i) model.byte(bytes[i]);
        model.tick_end(n > 0);
        line_at += n;
        // Compared after every tick, so a report that comes a read too early or too late
        // is caught, not only a wrong total.
        check(seen.size() == model.events.size());
        for (; compared < seen.size(); ++compared) {
            check(seen[compared].good == model.events[compared].good);
            check(seen[compared].bytes == model.events[compared].bytes);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static FrameParser parser;
    memset(&parser, 0, sizeof parser);
    seen.clear();
    Run run;
    run.parser = &parser;
    run.model.quiet_ticks = 50;  // nothing received yet: the parser starts with its countdown run out

    size_t at = 0;
    auto put = [&](size_t n) {
        if (n > size - at) n = size - at;
        run.line.insert(run.line.end(), input + at, input + at + n);
        at += n;
    };
    while (at < size) {
        const uint8_t op = input[at++];
        if (op < 0x40) {
            put(op + 1u);
        } else if (op < 0x60) {
            if (at >= size) break;
            const uint8_t len = input[at++];
            const size_t start = run.line.size();
            run.line.push_back(FRAME_STX);
            run.line.push_back(len);
            put(len);
            if (run.line.size() - start < len + 2u) break;  // the input ended inside the payload
            uint8_t chk = frame_checksum(run.line.data() + start + 1, len + 1u);
            if (op >= 0x50) chk = static_cast<uint8_t>(chk + (op & 0x0F) + 1);
            run.line.push_back(chk);
        } else if (op < 0x70) {
            run.tick((op & 0x0Fu) + 1u);
        } else if (op < 0x80) {
            run.tick(((op & 0x0Fu) + 1u) * 64u);
        } else if (op < 0xC0) {
            for (int i = 0; i < (op & 0x3F) + 1; ++i) run.tick(0);
        } else {
            run.tick(READ_CHUNK_SIZE);
        }
    }
    while (run.line_at < run.line.size()) run.tick(READ_CHUNK_SIZE);
    return 0;
}
