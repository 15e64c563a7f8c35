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
