// --flood: after the first command, answer frames back to back at the line's rate, each
// carrying its number, so the host's intake can be measured and its last frame checked.
#pragma once

#include <string>

#include "sim/answer_queue.h"

struct Flood {
    Micros duration_us = 0;  // 0: no flood
    bool started = false, ended = false, reported = false;
    Micros start_us = 0, end_us = 0;
    uint32_t frames = 0;
    Bytes last;               // the last frame sent
    Micros last_done_us = 0;  // when the line has delivered it
};

// The first command has come (its last byte at command_us): the flood's time starts.
void flood_begin(Flood& flood, Micros command_us);
// Keeps one frame ahead of the line until the flood's time is up; answers waiting for
// their time go first.
void flood_fill(Flood& flood, AnswerQueue& queue, Micros now_us, LineWork* work);
// When flood_fill or flood_report next has something to do, or -1.
Micros flood_next_us(const Flood& flood, const AnswerQueue& queue, Micros now_us);
// Once the last frame is through: true, with the line for standard error in *report
// and, when tracing, the trace's closing entry in *closing.
bool flood_report(Flood& flood, const AnswerQueue& queue, Micros now_us, std::string* report,
                  TraceEntry* closing);
