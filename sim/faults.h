// Faults put on the answers for robustness tests of the host: corrupted CHK, dropped
// answers, answers in pieces, junk before an answer, and a delay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/card.h"
#include "sim/clock.h"

struct FaultOptions {
    unsigned corrupt_every = 0;  // every Nth answer gets a wrong CHK (0: never)
    unsigned drop_every = 0;     // every Nth answer is not sent
    unsigned noise_every = 0;    // every Nth answer has junk bytes before it
    Micros split_us = 0;         // answers go out in three pieces this far apart (0: whole)
    Micros latency_us = 0;       // delay from the command to the first byte of its answer
};

struct FaultState {
    FaultOptions options;
    uint64_t answers = 0;  // answers planned so far
};

// Bytes to send, due at_us after the command arrived.
struct Piece {
    Micros at_us;
    Bytes bytes;
};

struct PlannedAnswer {
    std::vector<Piece> pieces;  // empty when the answer is dropped
    std::string note;           // what was done to it, for the trace ("" when nothing)
};

// Junk sent before an answer: no STX among it, so the host drops it byte by byte.
const uint8_t NOISE_BYTES[3] = {0xA5, 0x5A, 0xFF};

// Plans the sending of one answer frame. Drop wins over the other faults.
PlannedAnswer plan_answer(FaultState& state, const Bytes& frame);
