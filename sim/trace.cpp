#include "sim/trace.h"

#include <cinttypes>
#include <cstdio>

#include "host/answer_decode.h"
#include "reader/reader_protocol.h"
#include "host/transcript.h"
#include "sim/status.h"

// A whole frame: STX, LEN, LEN bytes, CHK. LEN 0 is a frame too, with no head byte.
static bool well_formed(const uint8_t* frame, size_t n) {
    return n >= 3 && frame[0] == FRAME_STX && n == (size_t)frame[1] + 3;
}

static bool checksum_matches(const uint8_t* frame, size_t n) {
    return frame_checksum(frame + 1, frame[1] + 1u) == frame[n - 1];
}

// The name or status, then the fields the shared decoder finds.
static std::string with_fields(std::string text, const std::vector<DecodedField>& fields) {
    const std::string more = fields_text(fields);
    return more.empty() ? text : text + "  " + more;
}

// The reader's own meaning of a command frame, and of the empty frame only a host sends.
std::string decode_command(const uint8_t* frame, size_t n) {
    if (n != 3 || !well_formed(frame, n)) return command_frame_meaning(frame, (uint32_t)n);
    return checksum_matches(frame, n) ? "no command (LEN 0)" : "bad CHK";
}

std::string decode_answer(uint8_t command, const uint8_t* frame, size_t n) {
    if (!well_formed(frame, n)) return "malformed frame";
    std::string text;
    if (!checksum_matches(frame, n)) text = "bad CHK, ";
    if (n == 3) return text + "no status (LEN 0)";
    uint8_t status = frame[2];
    char head[40];
    snprintf(head, sizeof head, status ? "%s (%02X)" : "%s", status_name(status), status);
    text += head;
    return with_fields(text, decode_answer_fields(command, status, frame + 3, n - 4));
}

std::string trace_text(Micros us, bool command, const uint8_t* bytes, size_t n,
                       const std::string& decoding) {
    char head[64];
    snprintf(head, sizeof head, "%" PRId64 ".%06" PRId64 " %s ", us / 1000000, us % 1000000,
             command ? "PC->RD" : "RD->PC");
    return head + hex_bytes(bytes, n) + "  " + decoding;
}
