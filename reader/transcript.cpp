/*
 * Turns frames into text lines of time, direction, hex bytes and meaning. Commands come as whole
 * frames and are checked before decoding; good answers come already split into status and data, so
 * their frame is rebuilt for the hex column. Bad and partial frames keep their raw bytes under a
 * fixed label.
 */
#include "reader/transcript.h"

#include <chrono>

#include "reader/answer_decode.h"
#include "reader/reader_protocol.h"

static void write_line(FILE* file, double ms, char direction, const std::string& hex,
                       const std::string& meaning) {
    fprintf(file, "%10.3f %c  %s  %s\n", ms, direction, hex.c_str(), meaning.c_str());
    fflush(file);
}

std::string command_frame_meaning(const uint8_t* frame, uint32_t n) {
    // The length test comes first, so n - 4 below cannot wrap. For 02 01 21 DD, LEN 1 + 3 gives 4,
    // and the complement of 01 + 21 = 22 is DD, leaving no data bytes.
    if (n < 4 || frame[0] != FRAME_STX || n != frame[1] + 3u) return "malformed frame";
    if (frame_checksum(frame + 1, n - 2) != frame[n - 1]) return "bad CHK";
    const char* name = reader_command_name(frame[2]);
    std::string text = name ? name : "unknown command";
    const std::string fields = fields_text(decode_command_fields(frame[2], frame + 3, n - 4));
    if (!fields.empty()) text += "  " + fields;
    return text;
}

void transcript_sent(FILE* file, double ms, const uint8_t* frame, uint32_t n) {
    if (file == nullptr) return;
    write_line(file, ms, '>', hex_bytes(frame, n), command_frame_meaning(frame, n));
}

void transcript_answer(FILE* file, double ms, uint8_t code, uint8_t status, const uint8_t* data,
                       uint32_t count) {
    if (file == nullptr) return;
    uint8_t frame[FRAME_BUFFER_SIZE];
    // Status 00 with data 04 00 becomes 02 03 00 04 00 F8 again.
    const uint32_t n = build_frame(status, count, data, frame);
    char head[16];
    snprintf(head, sizeof head, "status %02X", status);
    std::string meaning = head;
    const std::string fields = fields_text(decode_answer_fields(code, status, data, count));
    if (!fields.empty()) meaning += "  " + fields;
    write_line(file, ms, '<', hex_bytes(frame, n), meaning);
}

void transcript_bad_frame(FILE* file, double ms, TranscriptFault fault, const uint8_t* bytes,
                          uint32_t n) {
    if (file == nullptr) return;
    write_line(file, ms, '<', hex_bytes(bytes, n),
               fault == TRANSCRIPT_CHECKSUM ? "checksum error" : "partial frame dropped");
}

double transcript_clock_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void transcript_idle_tick(FrameParser& parser, FILE* file, double ms) {
    // Position is also the number of bytes held, and must be read before the tick resets it. A
    // drop from nonzero to 0 marks an abandoned frame, whose bytes are then taken from the buffer.
    const uint8_t held = parser.position;
    parser_idle_tick(parser);
    if (held > 0 && parser.position == 0)
        transcript_bad_frame(file, ms, TRANSCRIPT_PARTIAL, parser.buffer, held);
}
