#include "sim/pacing.h"

#include <algorithm>
#include <cmath>

double byte_time_us(unsigned baud) { return baud ? 1e6 * BITS_PER_BYTE / baud : 0; }

// Queued bytes go out back to back and the last of them is delivered at free_us.
static double head_due_us(const LinePacer& pacer) {
    return pacer.free_us - (double)(pacer.queue.size() - 1) * pacer.byte_us;
}

bool pacer_put(LinePacer& pacer, const uint8_t* bytes, size_t n, double now_us, Bytes* write_now) {
    if (pacer.queue.size() + n > PACER_BACKLOG_MAX) return false;
    double start = std::max(pacer.free_us, now_us);
    pacer.free_us = start + (double)n * pacer.byte_us;
    if (pacer.paced && pacer.byte_us > 0)
        pacer.queue.insert(pacer.queue.end(), bytes, bytes + n);
    else
        write_now->insert(write_now->end(), bytes, bytes + n);
    return true;
}

void pacer_take_due(LinePacer& pacer, double now_us, Bytes* out) {
    if (pacer.queue.empty()) return;
    double head = head_due_us(pacer);
    if (now_us < head) return;
    size_t due = std::min(pacer.queue.size(), (size_t)std::floor((now_us - head) / pacer.byte_us) + 1);
    out->insert(out->end(), pacer.queue.begin(), pacer.queue.begin() + (ptrdiff_t)due);
    pacer.queue.erase(pacer.queue.begin(), pacer.queue.begin() + (ptrdiff_t)due);
}

double pacer_next_due_us(const LinePacer& pacer) {
    return pacer.queue.empty() ? -1 : head_due_us(pacer);
}

double pacer_idle_at(const LinePacer& pacer, double now_us) { return std::max(pacer.free_us, now_us); }
