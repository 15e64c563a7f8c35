/*
 * Builds the text of a trace line, leaving the meaning of frames to the shared decoders and
 * supplying only the status names.
 */
#include "sim/trace.h"

#include <cinttypes>
#include <cstdio>

#include "frames/frame_meaning.h"
#include "sim/status.h"

// The transcripts' own meanings, with the simulator's names of its statuses.
std::string decode_command(const uint8_t* frame, size_t n) { return command_frame_meaning(frame, (uint32_t)n); }

std::string decode_answer(uint8_t command, const uint8_t* frame, size_t n, const StatusTable& statuses) {
    // The status is byte 2, looked up only in frames of at least 4 bytes; "?" then becomes a null
    // name below.
    const std::string name = n >= 4 ? status_name(statuses, frame[2]) : "?";
    return answer_bytes_meaning(command, frame, (uint32_t)n, name != "?" ? name.c_str() : nullptr);
}

std::string trace_text(Micros us, bool command, const uint8_t* bytes, size_t n,
                       const std::string& decoding) {
    char head[64];
    // Zero padding keeps the fraction right: 1000005 us prints as 1.000005.
    snprintf(head, sizeof head, "%" PRId64 ".%06" PRId64 " %s ", us / 1000000, us % 1000000,
             command ? "PC->RD" : "RD->PC");
    return head + hex_bytes(bytes, n) + "  " + decoding;
}
