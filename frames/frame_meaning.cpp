// What a whole frame on the line means, in the words the transcripts and the simulator's
// trace both print: one wording for the host that waits for answers and the peer that gives them.
#include "frames/frame_meaning.h"

#include <cstdio>

#include "frames/answer_decode.h"

// STX, LEN, LEN bytes and CHK: a frame of LEN 0 is one too.
static bool well_formed(const uint8_t* frame, uint32_t n) {
    return n >= 3 && frame[0] == FRAME_STX && n == frame[1] + 3u;
}

bool frame_checksum_matches(const uint8_t* frame, uint32_t n) {
    return frame_checksum(frame + 1, n - 2) == frame[n - 1];
}

std::string command_frame_meaning(const uint8_t* frame, uint32_t n) {
    if (!well_formed(frame, n)) return "malformed frame";
    if (!frame_checksum_matches(frame, n)) return "bad CHK";
    if (n == 3) return "no command (LEN 0)";
    const char* name = reader_command_name(frame[2]);
    std::string text = name ? name : "unknown command";
    const std::string fields = fields_text(decode_command_fields(frame[2], frame + 3, n - 4));
    if (!fields.empty()) text += "  " + fields;
    return text;
}

std::string answer_frame_meaning(uint8_t code, const ResponseFrame& frame, const char* status_word) {
    char head[16];
    snprintf(head, sizeof head, "status %02X", frame.status);
    std::string meaning = head;
    if (status_word) meaning += std::string(" (") + status_word + ")";
    const std::string fields =
        fields_text(decode_answer_fields(code, frame.status, frame.data, frame.data_count));
    if (!fields.empty()) meaning += "  " + fields;
    return meaning;
}

std::string answer_bytes_meaning(uint8_t code, const uint8_t* frame, uint32_t n, const char* status_word) {
    if (!well_formed(frame, n)) return "malformed frame";
    if (!frame_checksum_matches(frame, n)) return "checksum error";
    ResponseFrame response;
    response.length = frame[1];
    response.status = frame[2];  // with LEN 0, the CHK
    response.data_count = response.length >= 1 ? response.length - 1u : 0u;
    response.data = frame + 3;
    return answer_frame_meaning(code, response, status_word);
}
