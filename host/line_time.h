// How long bytes take on the serial line, and what that says about when they came.
#pragma once

#include <cstdint>

// The time n bytes take on the line at baud (10 bits a byte), in milliseconds; 0 at baud 0.
inline double line_ms(uint32_t baud, uint32_t n) { return baud == 0 ? 0 : n * 10000.0 / baud; }

// The latest a byte read at read_ms can have arrived, when the same read brought after more
// bytes behind it: a line carries one byte a byte time at most, so the last came at read_ms
// at the latest and each before it a byte time earlier.
inline double arrived_by_ms(double read_ms, uint32_t after, uint32_t baud) {
    return read_ms - line_ms(baud, after);
}

// By when the first byte of a frame of length bytes came: from the read that brought that
// byte (first_by_ms), and from its last byte's (last_by_ms) less the frame's own line time;
// the earlier bound holds.
inline double frame_began_by_ms(double first_by_ms, double last_by_ms, uint32_t length, uint32_t baud) {
    const double from_last = last_by_ms - line_ms(baud, length - 1);
    return first_by_ms < from_last ? first_by_ms : from_last;
}
