/*
 * Turns one answer frame into a timed sending plan, with a note of what was done to it. Each call
 * adds one to the shared answer count, and that count alone picks the periodic faults, so a
 * dropped answer uses up a number too.
 */
#include "sim/faults.h"

#include <cstdio>

// Zero is tested first: it turns the fault off and keeps % from dividing by zero.
static bool nth(uint64_t count, unsigned every) { return every != 0 && count % every == 0; }

PlannedAnswer plan_answer(FaultState& state, const Bytes& frame) {
    const FaultOptions& options = state.options;
    uint64_t count = ++state.answers;
    PlannedAnswer plan;
    if (nth(count, options.drop_every)) {
        plan.note = "dropped";
        return plan;
    }
    Bytes bytes = frame;
    std::string note;
    if (nth(count, options.corrupt_every)) {
        bytes.back() ^= 0xFF;
        note = "CHK corrupted";
    }
    if (nth(count, options.noise_every)) {
        bytes.insert(bytes.begin(), NOISE_BYTES, NOISE_BYTES + sizeof NOISE_BYTES);
        note += note.empty() ? "" : ", ";
        note += "noise A5 5A FF before it";
    }
    if (options.split_us > 0 && frame.size() >= 3) {
        // STX and LEN, the payload, CHK: the pieces a receiver must join.
        size_t head = bytes.size() - frame.size() + 2;
        // Three junk bytes before an 8-byte frame give head = 11 - 8 + 2 = 5, so the pieces hold
        // 5, 5 and 1 bytes.
        Micros t = options.latency_us;
        plan.pieces.push_back(Piece{t, Bytes(bytes.begin(), bytes.begin() + head)});
        plan.pieces.push_back(Piece{t + options.split_us, Bytes(bytes.begin() + head, bytes.end() - 1)});
        plan.pieces.push_back(Piece{t + 2 * options.split_us, Bytes(bytes.end() - 1, bytes.end())});
        char text[64];
        snprintf(text, sizeof text, "split in 3, %g ms apart", (double)options.split_us / MICROS_PER_MS);
        note += note.empty() ? "" : ", ";
        note += text;
    } else {
        plan.pieces.push_back(Piece{options.latency_us, bytes});
    }
    plan.note = note;
    return plan;
}
