#include "sim/pacing.h"

#include <algorithm>

LinePacer line_pacer(Pace pace, Micros hold_us, bool pty, unsigned baud) {
    LinePacer pacer;
    pacer.pace = pace;
    pacer.hold_us = hold_us;
    pacer.paced = pty && pace != PACE_NONE;
    pacer.baud = baud;
    return pacer;
}

Micros line_time_us(unsigned baud, uint64_t n) {
    return baud ? (Micros)(n * BITS_PER_BYTE * (uint64_t)MICROS_PER_S / baud) : 0;
}

static Micros run_end_us(const PacedRun& run, unsigned baud) { return run.start_us + line_time_us(baud, run.bytes); }

// Queued bytes are the last of the run: the first of them is through at this time.
static Micros head_due_us(const LinePacer& pacer) {
    return pacer.out.start_us + line_time_us(pacer.baud, pacer.out.bytes - pacer.queue.size() + 1);
}

static void let_go(LinePacer& pacer, Bytes* out) {
    out->insert(out->end(), pacer.held.begin(), pacer.held.end());
    pacer.held.clear();
}

// Bytes through the line at at_us. Behind an adapter they wait in its buffer until a
// packet is full or the timer, started by the first byte held, runs out.
static void deliver(LinePacer& pacer, const uint8_t* bytes, size_t n, Micros at_us, Bytes* out) {
    if (pacer.pace != PACE_LATENCY) {
        out->insert(out->end(), bytes, bytes + n);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!pacer.held.empty() && pacer.held_since_us + pacer.hold_us <= at_us) let_go(pacer, out);
        if (pacer.held.empty()) pacer.held_since_us = at_us;
        pacer.held.push_back(bytes[i]);
        if (pacer.held.size() == ADAPTER_PACKET_BYTES) let_go(pacer, out);
    }
}

static void hold_expire(LinePacer& pacer, Micros now_us, Bytes* out) {
    if (!pacer.held.empty() && pacer.held_since_us + pacer.hold_us <= now_us) let_go(pacer, out);
}

void pacer_set_baud(LinePacer& pacer, unsigned baud) {
    if (baud == pacer.baud) return;
    // Both runs start again where the old rate left them.
    pacer.out.start_us += line_time_us(pacer.baud, pacer.out.bytes - pacer.queue.size());
    pacer.out.bytes = pacer.queue.size();
    pacer.in.start_us = run_end_us(pacer.in, pacer.baud);
    pacer.in.bytes = 0;
    pacer.baud = baud;
}

bool pacer_put(LinePacer& pacer, const uint8_t* bytes, size_t n, Micros now_us, Bytes* write_now) {
    if (pacer.queue.size() + n > PACER_BACKLOG_MAX) return false;
    if (run_end_us(pacer.out, pacer.baud) <= now_us) {
        // The line is idle: what a late wake-up left queued is due, and a new run starts.
        pacer_take_due(pacer, now_us, write_now);
        pacer.out = PacedRun{now_us, 0};
    }
    pacer.out.bytes += n;
    if (pacer.paced && pacer.baud > 0)
        pacer.queue.insert(pacer.queue.end(), bytes, bytes + n);
    else
        deliver(pacer, bytes, n, now_us, write_now);
    return true;
}

void pacer_take_due(LinePacer& pacer, Micros now_us, Bytes* out) {
    if (pacer.pace == PACE_LATENCY) {
        // Byte by byte, each at its own time, so that the adapter's timer sees when it came.
        while (!pacer.queue.empty()) {
            Micros due = head_due_us(pacer);
            if (due > now_us) break;
            uint8_t byte = pacer.queue.front();
            pacer.queue.pop_front();
            deliver(pacer, &byte, 1, due, out);
        }
        hold_expire(pacer, now_us, out);
        return;
    }
    size_t due = 0;
    uint64_t first = pacer.out.bytes - pacer.queue.size();  // bytes of the run already written
    while (due < pacer.queue.size() && pacer.out.start_us + line_time_us(pacer.baud, first + due + 1) <= now_us)
        ++due;
    out->insert(out->end(), pacer.queue.begin(), pacer.queue.begin() + (ptrdiff_t)due);
    pacer.queue.erase(pacer.queue.begin(), pacer.queue.begin() + (ptrdiff_t)due);
}

// When the k-th queued byte (from 0) is through the line.
static Micros queued_due_us(const LinePacer& pacer, size_t k) {
    return pacer.out.start_us + line_time_us(pacer.baud, pacer.out.bytes - pacer.queue.size() + k + 1);
}

Micros pacer_next_due_us(const LinePacer& pacer) {
    if (pacer.pace != PACE_LATENCY) return pacer.queue.empty() ? -1 : head_due_us(pacer);
    // Behind the adapter nothing is written before its timer runs out (the first byte
    // held starts it) or a packet is full.
    Micros next = -1;
    if (!pacer.held.empty()) next = pacer.held_since_us + pacer.hold_us;
    else if (!pacer.queue.empty()) next = head_due_us(pacer) + pacer.hold_us;
    size_t room = ADAPTER_PACKET_BYTES - pacer.held.size();
    if (pacer.queue.size() >= room) {
        Micros full = queued_due_us(pacer, room - 1);
        if (next < 0 || full < next) next = full;
    }
    return next;
}

void pacer_drain(LinePacer& pacer, Bytes* out) {
    let_go(pacer, out);
    out->insert(out->end(), pacer.queue.begin(), pacer.queue.end());
    pacer.queue.clear();
}

Micros pacer_idle_at(const LinePacer& pacer, Micros now_us) {
    return std::max(run_end_us(pacer.out, pacer.baud), now_us);
}

Micros pacer_arrival_us(LinePacer& pacer, Micros now_us) {
    if (!pacer.paced || pacer.baud == 0) return now_us;
    if (run_end_us(pacer.in, pacer.baud) <= now_us) pacer.in = PacedRun{now_us, 0};
    ++pacer.in.bytes;
    return run_end_us(pacer.in, pacer.baud);
}
