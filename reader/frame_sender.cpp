// Frame format and the command sender.
#include <cstring>

#include "reader/reader_protocol.h"

LinkState link_state = {0, 1};

uint8_t frame_checksum(const uint8_t* len_and_payload, uint32_t n) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + len_and_payload[i]);
    return static_cast<uint8_t>(~sum);
}

uint32_t build_frame(uint8_t head, uint32_t count, const uint8_t* data, uint8_t* out) {
    // LEN counts the head byte, so more data would not fit its one byte.
    if (count > MAX_COMMAND_DATA) return 0;
    out[0] = FRAME_STX;
    out[1] = static_cast<uint8_t>(count + 1);
    out[2] = head;
    if (count > 0) memcpy(out + 3, data, count);
    out[count + 3] = frame_checksum(out + 1, count + 2);
    return count + 4;
}

void send_command(uint8_t code, uint32_t count, const uint8_t* data) {
    if (link_state.connected == 0) return;
    uint8_t frame[FRAME_BUFFER_SIZE];
    // A truncated APDU would do the card more harm than no command at all.
    const uint32_t length = build_frame(code, count, data, frame);
    if (length == 0) return;
    write_port(link_state.active_port, frame, length);
}
