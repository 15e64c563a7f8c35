/*
 * Fills the line with numbered frames for a set time, then reports how many went out. The flood
 * moves from started to ended to reported, and each step is taken once: flood_begin sets the
 * clock, flood_fill queues frames until the end time, and flood_report waits for the last frame to
 * pass. flood_next_us gives the time of the next step.
 */
#include "sim/flood.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "reader/reader_protocol.h"
#include "sim/trace.h"

// The timing below counts on this being the length build_frame gives for four data bytes.
enum { FLOOD_FRAME_BYTES = 8 };

static Bytes flood_frame(uint32_t number) {
    // High byte first: frame 258 carries 00 00 01 02.
    const uint8_t data[4] = {(uint8_t)(number >> 24), (uint8_t)(number >> 16), (uint8_t)(number >> 8),
                             (uint8_t)number};
    uint8_t out[FRAME_BUFFER_SIZE];
    uint32_t n = build_frame(0x00, sizeof data, data, out);
    return Bytes(out, out + n);
}

void flood_begin(Flood& flood, Micros command_us) {
    if (flood.duration_us <= 0 || flood.started) return;
    flood.started = true;
    flood.start_us = command_us;
    flood.end_us = command_us + flood.duration_us;
}

void flood_fill(Flood& flood, AnswerQueue& queue, Micros now_us, LineWork* work) {
    if (!flood.started || flood.ended || !queue.pieces.empty()) return;
    const Micros frame_us = line_time_us(queue.pacer.baud, FLOOD_FRAME_BYTES);
    // At 38400 baud and 10 bits a byte a frame lasts about 2083 us; another is queued only while
    // less than that is waiting.
    while (now_us < flood.end_us && pacer_idle_at(queue.pacer, now_us) - now_us < frame_us) {
        Bytes frame = flood_frame(flood.frames + 1);
        // A refused frame does not advance the count, so its number is used again next time.
        if (!pacer_put(queue.pacer, frame.data(), frame.size(), now_us, &work->write)) break;
        ++flood.frames;
        flood.last = frame;
        flood.last_done_us = pacer_idle_at(queue.pacer, now_us);
        if (queue.tracing)
            work->traced.push_back(TraceEntry{now_us, false, frame, "OK flood frame " + std::to_string(flood.frames)});
    }
    if (now_us >= flood.end_us) flood.ended = true;
    pacer_take_due(queue.pacer, now_us, &work->write);
}

Micros flood_next_us(const Flood& flood, const AnswerQueue& queue, Micros now_us) {
    if (flood.started && !flood.ended && queue.pieces.empty()) {
        Micros refill = pacer_idle_at(queue.pacer, now_us) - line_time_us(queue.pacer.baud, FLOOD_FRAME_BYTES);
        return std::min(flood.end_us, refill);
    }
    if (flood.ended && !flood.reported) return flood.last_done_us;
    return -1;
}

bool flood_report(Flood& flood, const AnswerQueue& queue, Micros now_us, std::string* report,
                  TraceEntry* closing) {
    if (!flood.ended || flood.reported || now_us < flood.last_done_us) return false;
    flood.reported = true;
    // Adding 500 rounds to the nearest millisecond: 1234567 us becomes 1235 and prints as 1.235 s.
    Micros ms = (flood.last_done_us - flood.start_us + 500) / MICROS_PER_MS;
    char text[160];
    snprintf(text, sizeof text, "vmr410sim: flood: %" PRIu32 " frames in %" PRId64 ".%03" PRId64 " s at %u baud; last frame ",
             flood.frames, ms / 1000, ms % 1000, queue.pacer.baud);
    *report = text + hex_bytes(flood.last.data(), flood.last.size()) + "\n";
    *closing = TraceEntry{now_us, false, flood.last,
                          "flood ended: " + std::to_string(flood.frames) + " frames, this the last"};
    return true;
}
