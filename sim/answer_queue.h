// Answers on their way to the line. Each answer's pieces wait for their time (the command's
// arrival, the latency, a split's gaps), then go to the pacer in order: a later answer never
// overtakes an earlier one's pieces. When the pacer's backlog is full the answer is lost,
// its later pieces with it; the loss is counted and traced.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/faults.h"
#include "sim/pacing.h"

// One trace line to write: a frame, which way it went, and what it means.
struct TraceEntry {
    Micros at_us;
    bool command;
    Bytes bytes;
    std::string decoding;
};

// What a step asks of the loop: bytes to write to the line now, trace lines to write.
struct LineWork {
    Bytes write;
    std::vector<TraceEntry> traced;
};

struct QueuedPiece {
    Micros due_us;
    Bytes bytes;
    uint64_t answer;       // the number of the answer it belongs to
    bool first;            // its answer's trace line is written when it goes out
    std::string decoding;  // first piece only
    Bytes whole;           // first piece only: every byte of the answer, as the trace shows it
};

struct AnswerQueue {
    std::deque<QueuedPiece> pieces;
    LinePacer pacer;
    Micros busy_until_us = 0;
    uint64_t answers = 0;       // queued so far; numbers them from 1
    uint64_t lost_answer = 0;   // the answer of the last refused piece
    uint64_t answers_lost = 0;
    bool tracing = false;       // false: no trace entries are made
};

// Queues the pieces of one answer to a command whose last byte arrived at command_us.
void queue_answer(AnswerQueue& queue, std::vector<Piece> pieces, Micros command_us,
                  const std::string& decoding);
// Hands the pieces due by now_us to the pacer, and takes the bytes it has delivered.
void queue_send_due(AnswerQueue& queue, Micros now_us, LineWork* work);
// When queue_send_due next has something to do, or -1 when nothing waits.
Micros queue_next_due_us(const AnswerQueue& queue);
