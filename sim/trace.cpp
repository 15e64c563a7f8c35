#include "sim/trace.h"

#include <cinttypes>
#include <cstdio>

#include "reader/reader_protocol.h"
#include "sim/commands.h"
#include "sim/status.h"

// One named field of count bytes at offset, when the data reach that far.
static void add_field(std::string& text, const char* name, const uint8_t* data, size_t n,
                      size_t offset, size_t count) {
    if (count == 0 || offset + count > n) return;
    text += ' ';
    text += name;
    text += ' ';
    text += hex_bytes(data + offset, count);
}

const char* sak_meaning(uint8_t sak) {
    if (sak & 0x04) return "UID not complete";
    switch (sak) {
    case 0x00: return "no MIFARE Classic, no ISO/IEC 14443-4";
    case 0x08: return "MIFARE Classic 1K";
    case 0x09: return "MIFARE Mini";
    case 0x18: return "MIFARE Classic 4K";
    case 0x10: return "MIFARE Plus 2K";
    case 0x11: return "MIFARE Plus 4K";
    case 0x20: return "ISO/IEC 14443-4";
    case 0x28: return "MIFARE Classic 1K + ISO/IEC 14443-4";
    case 0x38: return "MIFARE Classic 4K + ISO/IEC 14443-4";
    }
    return (sak & 0x20) ? "ISO/IEC 14443-4, other" : "not ISO/IEC 14443-4, other";
}

// A whole frame with at least its head byte: STX, LEN, LEN bytes, CHK.
static bool well_formed(const uint8_t* frame, size_t n) {
    return n >= 4 && frame[0] == FRAME_STX && n == (size_t)frame[1] + 3;
}

static bool checksum_matches(const uint8_t* frame, size_t n) {
    return frame_checksum(frame + 1, frame[1] + 1u) == frame[n - 1];
}

std::string decode_command(const uint8_t* frame, size_t n) {
    if (!well_formed(frame, n)) return "malformed frame";
    if (!checksum_matches(frame, n)) return "bad CHK";
    const char* name = command_name(frame[2]);
    std::string text = name ? name : "unknown command";
    const uint8_t* data = frame + 3;
    size_t count = n - 4;
    switch (frame[2]) {
    case CMD_MF_AUTH:
    case CMD_REQ_SEL_AUTH_READ:
        if (count >= 2) text += data[0] == MF_KEY_A ? " key A" : data[0] == 0x61 ? " key B" : " key ?";
        add_field(text, "block", data, count, 1, 1);
        add_field(text, "key", data, count, 2, 6);
        if (frame[2] == CMD_MF_AUTH) add_field(text, "UID", data, count, 8, 4);
        break;
    case CMD_MF_READ: add_field(text, "block", data, count, 0, 1); break;
    case CMD_MF_WRITE:
        add_field(text, "block", data, count, 0, 1);
        add_field(text, "data", data, count, 1, 16);
        break;
    case CMD_ATTRIB:
        add_field(text, "PUPI", data, count, 0, 4);
        add_field(text, "ISO14443-4", data, count, 4, 1);
        break;
    case CMD_HLTB: add_field(text, "PUPI", data, count, 0, 4); break;
    case CMD_EXCHANGE: add_field(text, "C-APDU", data, count, 0, count); break;
    default: add_field(text, "data", data, count, 0, count); break;  // none expected
    }
    return text;
}

std::string decode_answer(uint8_t command, const uint8_t* frame, size_t n) {
    if (!well_formed(frame, n)) return "malformed frame";
    std::string text;
    if (!checksum_matches(frame, n)) text = "bad CHK, ";
    uint8_t status = frame[2];
    char head[40];
    snprintf(head, sizeof head, status ? "%s (%02X)" : "%s", status_name(status), status);
    text += head;
    if (status != ST_OK) return text;
    const uint8_t* data = frame + 3;
    size_t count = n - 4;
    switch (command) {
    case CMD_REQA:
    case CMD_WUPA: add_field(text, "ATQA", data, count, 0, 2); break;
    case CMD_SELECT:
        add_field(text, "SAK", data, count, 0, 1);
        if (count >= 1) text += std::string(" (") + sak_meaning(data[0]) + ")";
        add_field(text, "UID", data, count, 1, 4);
        add_field(text, "ISO14443-4", data, count, 5, 1);
        break;
    case CMD_RATS: add_field(text, "ATS", data, count, 0, count); break;
    case CMD_MF_READ: add_field(text, "block", data, count, 0, count); break;
    case CMD_REQ_SEL_AUTH_READ:
        add_field(text, "UID", data, count, 0, 4);
        add_field(text, "block", data, count, 4, 16);
        break;
    case CMD_REQB:
    case CMD_WUPB:
        add_field(text, "PUPI", data, count, 0, 4);
        add_field(text, "bit rates", data, count, 4, 1);
        add_field(text, "ISO14443-4", data, count, 5, 1);
        break;
    case CMD_EXCHANGE:
        add_field(text, "R-APDU", data, count, 0, count);
        if (count >= 2) add_field(text, "SW", data, count, count - 2, 2);
        break;
    }
    return text;
}

std::string trace_line(int64_t us, bool command, const uint8_t* bytes, size_t n,
                       const std::string& decoding) {
    char head[64];
    snprintf(head, sizeof head, "%" PRId64 ".%06" PRId64 " %s ", us / 1000000, us % 1000000,
             command ? "PC->RD" : "RD->PC");
    return head + hex_bytes(bytes, n) + "  " + decoding;
}
