// Assembles command frames from the bytes on the line. Bytes before an STX are dropped;
// a frame that stops arriving for RECEIVER_IDLE_US is dropped, and the next byte is
// looked at afresh for an STX. Every LEN from 0 to 255 is taken.
#pragma once

#include <cstdint>

#include "sim/card.h"
#include "sim/clock.h"

const Micros RECEIVER_IDLE_US = 500000;

struct FrameReceiver {
    Bytes partial;
    Micros last_byte_us = 0;
};

// One byte that arrived at now_us. Returns true with the frame in *frame when it completes.
bool receiver_feed(FrameReceiver& receiver, uint8_t byte, Micros now_us, Bytes* frame);
// Drops a partial frame whose idle time has run out; true if one was dropped, its bytes
// then in *dropped when given.
bool receiver_expire(FrameReceiver& receiver, Micros now_us, Bytes* dropped = nullptr);
// When receiver_expire next has something to do, or -1 when nothing is pending.
Micros receiver_deadline(const FrameReceiver& receiver);
