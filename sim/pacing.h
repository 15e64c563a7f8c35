// The pace of the serial line. A pty passes bytes on at once, whatever rate the host set
// on it, so the simulator writes each answer byte when a real line at that rate would have
// delivered it: a byte takes 10 bit times (start bit, 8 data bits, stop bit). A real
// serial device paces itself; there the pacer only keeps count of when the line is free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "sim/card.h"

enum {
    BITS_PER_BYTE = 10,
    PACER_BACKLOG_MAX = 65536,  // bytes queued at most; beyond it an answer is lost
};
const unsigned DEFAULT_PTY_BAUD = 38400;  // a pty's rate until the host sets one

struct LinePacer {
    double byte_us = 0;          // one byte's time on the line; 0: no pace at all
    bool paced = false;          // true: bytes are held until their time (a pty)
    std::deque<uint8_t> queue;   // handed over, not yet written (paced only)
    double free_us = 0;          // when the line has delivered everything handed to it
};

double byte_time_us(unsigned baud);

// Hands bytes to the line at now_us. Unpaced, they are appended to *write_now at once.
// False (nothing taken) when the backlog would pass PACER_BACKLOG_MAX.
bool pacer_put(LinePacer& pacer, const uint8_t* bytes, size_t n, double now_us, Bytes* write_now);
// Appends to *out the queued bytes that the line has delivered by now_us.
void pacer_take_due(LinePacer& pacer, double now_us, Bytes* out);
// When the next queued byte is due, or -1 when none is queued.
double pacer_next_due_us(const LinePacer& pacer);
// When the line will have delivered everything handed to it (now_us if already idle).
double pacer_idle_at(const LinePacer& pacer, double now_us);
