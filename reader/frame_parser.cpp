// The receive poll and the response frame parser.
#include "reader/reader_protocol.h"

FrameParser frame_parser;

void parser_idle_tick(FrameParser& parser) {
    if (parser.idle_countdown == 0)
        parser.position = 0;
    else
        --parser.idle_countdown;
}

void parser_feed(FrameParser& parser, const uint8_t* bytes, uint32_t n, void* context,
                 const FrameHandler& handler) {
    if (n == 0) return;
    // Each byte sets the countdown to the same value, so once per read is the same thing.
    parser.idle_countdown = IDLE_TICKS;
    // The state lives in locals through the loop, where stores into buffer cannot clobber
    // it; the record is brought up to date before every hand-over and at the end.
    uint8_t position = parser.position;
    uint32_t remaining = parser.remaining;
    uint8_t checksum = parser.checksum;
    uint8_t* const buffer = parser.buffer;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        const uint8_t at = position;
        // Stored before it is examined: with LEN 0 the CHK byte lands in the status slot.
        buffer[at] = b;
        if (at >= 2 && remaining > 0) {
            --remaining;
            checksum = static_cast<uint8_t>(checksum + b);
            // 8-bit: a frame with LEN 254 or 255 wraps back to hunting and never completes.
            position = static_cast<uint8_t>(at + 1);
        } else if (at == 0) {
            if (b == FRAME_STX) position = 1;
        } else if (at == 1) {
            checksum = b;
            remaining = b;
            position = 2;
        } else {
            position = 0;
            parser.position = 0;
            parser.remaining = 0;
            parser.checksum = checksum;
            if (b == static_cast<uint8_t>(~checksum)) {
                ResponseFrame frame;
                frame.length = buffer[1];
                frame.status = buffer[2];
                frame.data_count = frame.length >= 1 ? frame.length - 1u : 0u;
                frame.data = buffer + 3;
                handler.on_response_frame(context, frame);
            } else {
                handler.on_checksum_error(context);
            }
        }
    }
    parser.position = position;
    parser.remaining = remaining;
    parser.checksum = checksum;
}

void poll_receiver(void* context, const FrameHandler& handler) {
    parser_idle_tick(frame_parser);
    if (link_state.connected == 0) return;
    ReadChunk chunk;
    if (read_port(link_state.active_port, chunk) != 0 || chunk.count == 0) return;
    parser_feed(frame_parser, chunk.data, chunk.count, context, handler);
}
