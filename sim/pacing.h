// The pace of the serial line. A pty passes bytes on at once, whatever rate the host set
// on it, so under the line pace the simulator takes each byte when a real line at that
// rate would have carried it: a command is complete when its last byte would have arrived,
// and each answer byte is written when it would have been delivered. A byte takes 10 bit
// times (start bit, 8 data bits, stop bit). A real serial device paces itself; there the
// pacer only keeps count of when the line is free.
// Other modules' lines keep other paces, and the host must take them all: a USB CDC module
// or an emulator has no UART (no pace: a command is in when it is read, an answer written
// whole at once), and a USB-serial adapter holds what its UART received until a packet is
// full or its latency timer runs out (the latency pace: the line's pace, then the hold).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "sim/card.h"
#include "sim/clock.h"

enum {
    BITS_PER_BYTE = 10,
    PACER_BACKLOG_MAX = 65536,  // bytes queued at most; beyond it an answer is lost
    ADAPTER_PACKET_BYTES = 62,  // a full-speed USB packet of 64 bytes less the adapter's 2 status bytes
};
const unsigned DEFAULT_PTY_BAUD = 38400;  // a pty's rate until the host sets one
const Micros DEFAULT_HOLD_US = 16 * MICROS_PER_MS;  // the usual latency timer of a USB-serial adapter

enum Pace { PACE_LINE, PACE_NONE, PACE_LATENCY };

// Bytes carried back to back from start_us: the k-th is through at start_us + k byte times.
struct PacedRun {
    Micros start_us = 0;
    uint64_t bytes = 0;
};

struct LinePacer {
    unsigned baud = 0;           // the line's rate; 0: no pace at all
    bool paced = false;          // true: bytes are held until their time (a pty, line or latency pace)
    Pace pace = PACE_LINE;
    Micros hold_us = DEFAULT_HOLD_US;  // the latency pace's timer
    Bytes held;                  // through the line, held by the adapter (latency pace only)
    Micros held_since_us = 0;    // when the first held byte came through
    std::deque<uint8_t> queue;   // answer bytes handed over, not yet written (paced only)
    PacedRun out;                // the answer bytes' run; its last byte is the last queued
    PacedRun in;                 // the command bytes' run (paced only)
};

// The pacer of a line under a pace: on a pty (pty true) the simulator keeps the rate itself
// under the line and latency paces; a device's UART keeps it, so there bytes go at once
// (behind the adapter's hold under the latency pace) and the pacer only keeps time.
LinePacer line_pacer(Pace pace, Micros hold_us, bool pty, unsigned baud);
// How long n bytes take on the line at baud (0 at baud 0).
Micros line_time_us(unsigned baud, uint64_t n);
// A new rate for the bytes not yet through; those already timed keep their times.
void pacer_set_baud(LinePacer& pacer, unsigned baud);

// Hands bytes to the line at now_us. Unpaced, they are appended to *write_now at once
// (behind the adapter, once it lets them go). False (nothing taken) when the backlog
// would pass PACER_BACKLOG_MAX.
bool pacer_put(LinePacer& pacer, const uint8_t* bytes, size_t n, Micros now_us, Bytes* write_now);
// Appends to *out the queued bytes that the line (and the adapter) have delivered by now_us.
void pacer_take_due(LinePacer& pacer, Micros now_us, Bytes* out);
// When pacer_take_due next writes something (a queued byte due; behind the adapter, its
// timer or a full packet), or -1 when nothing waits.
Micros pacer_next_due_us(const LinePacer& pacer);
// Everything still queued or held, at once: the program is ending.
void pacer_drain(LinePacer& pacer, Bytes* out);
// When the line will have delivered everything handed to it (now_us if already idle).
Micros pacer_idle_at(const LinePacer& pacer, Micros now_us);
// One command byte read at now_us: when it has arrived at the host's rate. Paced, bytes
// read together arrive one byte time apart; unpaced (no pace, or a device's own UART), it
// arrived when it was read.
Micros pacer_arrival_us(LinePacer& pacer, Micros now_us);
