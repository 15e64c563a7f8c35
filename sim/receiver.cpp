/*
 * Bytes gather in one partial buffer that is either empty or starts with an STX. Feeding first
 * expires a stale buffer, so a byte that comes after the idle time cannot complete an old frame.
 */
#include "sim/receiver.h"

#include "reader/reader_protocol.h"

bool receiver_expire(FrameReceiver& receiver, Micros now_us, Bytes* dropped) {
    if (receiver.partial.empty() || now_us - receiver.last_byte_us < RECEIVER_IDLE_US) return false;
    if (dropped) *dropped = receiver.partial;
    receiver.partial.clear();
    return true;
}

Micros receiver_deadline(const FrameReceiver& receiver) {
    return receiver.partial.empty() ? -1 : receiver.last_byte_us + RECEIVER_IDLE_US;
}

bool receiver_feed(FrameReceiver& receiver, uint8_t byte, Micros now_us, Bytes* frame) {
    receiver_expire(receiver, now_us);
    receiver.last_byte_us = now_us;
    Bytes& partial = receiver.partial;
    if (partial.empty() && byte != FRAME_STX) return false;
    partial.push_back(byte);
    // The second byte is LEN: 02 01 21 DD completes at 1 + 3 = 4 bytes.
    if (partial.size() < 2 || partial.size() < (size_t)partial[1] + 3) return false;
    frame->swap(partial);
    partial.clear();
    return true;
}
