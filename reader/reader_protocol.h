// The reader link: frame format, command sender, receive poll and frame parser.
#pragma once

#include <cstdint>

#include "reader/command_set.h"
#include "serial/serial_port.h"

struct LinkState {
    int connected;    // 0 or 1
    int active_port;  // 1 to 4
};
extern LinkState link_state;

enum {
    FRAME_STX = 0x02,
    FRAME_BUFFER_SIZE = 500,     // the sender's frame buffer
    RECEIVE_BUFFER_SIZE = 1000,  // the parser's buffer; position is 8-bit, so 256 are used
    IDLE_TICKS = 50,             // empty ticks before a partial frame is abandoned
};

// Complement of the 8-bit sum of LEN and every payload byte.
uint8_t frame_checksum(const uint8_t* len_and_payload, uint32_t n);

// Builds the frame STX LEN head data... CHK into out (FRAME_BUFFER_SIZE bytes); head is
// the command code or the status. Returns the frame length, or 0 when count exceeds
// MAX_COMMAND_DATA (LEN would not fit a byte).
uint32_t build_frame(uint8_t head, uint32_t count, const uint8_t* data, uint8_t* out);

// Sends one command frame on the active port while connected; over-long data sends nothing.
void send_command(uint8_t code, uint32_t count, const uint8_t* data);

// A good frame as handed to the handler: a view into the parser's buffer.
struct ResponseFrame {
    uint8_t length;       // LEN
    uint8_t status;       // buffer[2]
    uint32_t data_count;  // LEN - 1 data bytes (0 when LEN is 0 or 1)
    const uint8_t* data;  // data byte i is data[i]; buffer[3] onward, always readable to offset 996
};

// The receiver of the parser's results. context is the caller's own (the window, or a
// program's record); the parser only passes it on.
struct FrameHandler {
    void (*on_response_frame)(void* context, const ResponseFrame& frame);
    void (*on_checksum_error)(void* context);
};

struct FrameParser {
    uint8_t position;  // next slot in buffer, and the state: 0 hunting, 1 LEN, 2+ payload/CHK
    uint32_t remaining;
    uint8_t checksum;
    int idle_countdown;
    uint8_t buffer[RECEIVE_BUFFER_SIZE];
};
extern FrameParser frame_parser;

// Step 1 of a tick: the idle countdown (abandons a partial frame after IDLE_TICKS).
void parser_idle_tick(FrameParser& parser);
// Step 4 of a tick: every byte of one read, in order, through the state machine.
void parser_feed(FrameParser& parser, const uint8_t* bytes, uint32_t n, void* context,
                 const FrameHandler& handler);

// One receive tick on the program's parser: idle countdown, then, while connected,
// one read of the active port through the parser.
void poll_receiver(void* context, const FrameHandler& handler);
