// Frame meanings after ISO/IEC 14443-3 and -4 (ATQA, SAK, ATS, ATQB), ISO/IEC 7816-4
// (status words) and the MIFARE Classic access bits.
#include "frames/answer_decode.h"

#include <cstdio>

#include "classic/access_bits.h"
#include "reader/command_set.h"

const char* reader_command_name(uint8_t code) {
    switch (code) {
    case CMD_REQA: return "REQA";
    case CMD_WUPA: return "WUPA";
    case CMD_HLTA: return "HLTA";
    case CMD_SELECT: return "SELECT";
    case CMD_RATS: return "RATS";
    case CMD_MF_AUTH: return "MF_AUTH";
    case CMD_MF_READ: return "MF_READ";
    case CMD_MF_WRITE: return "MF_WRITE";
    case CMD_REQ_SEL_AUTH_READ: return "REQ_SEL_AUTH_READ";
    case CMD_REQB: return "REQB";
    case CMD_WUPB: return "WUPB";
    case CMD_ATTRIB: return "ATTRIB";
    case CMD_HLTB: return "HLTB";
    case CMD_EXCHANGE: return "EXCHANGE";
    case CMD_DESELECT: return "DESELECT";
    }
    return nullptr;
}

// The frame sizes FSCI and the ATQB's Max_Frame_Size code stand for (9 and up: 256).
static unsigned frame_size(unsigned code) {
    static const unsigned sizes[9] = {16, 24, 32, 40, 48, 64, 96, 128, 256};
    return code < 9 ? sizes[code] : 256;
}

static std::string printed(const char* format, unsigned a, unsigned b = 0) {
    char text[96];
    snprintf(text, sizeof text, format, a, b);
    return text;
}

const char* sak_kind(uint8_t sak) {
    if (sak & 0x04) return "UID not complete";
    switch (sak) {
    case 0x00: return "no MIFARE Classic, no ISO/IEC 14443-4";
    case 0x08: return "MIFARE Classic 1K";
    case 0x09: return "MIFARE Mini";
    case 0x18: return "MIFARE Classic 4K";
    case 0x19: return "MIFARE Classic 2K";
    case 0x10: return "MIFARE Plus 2K";
    case 0x11: return "MIFARE Plus 4K";
    case 0x20: return "ISO/IEC 14443-4";
    case 0x28: return "MIFARE Classic 1K + ISO/IEC 14443-4";
    case 0x38: return "MIFARE Classic 4K + ISO/IEC 14443-4";
    }
    return (sak & 0x20) ? "ISO/IEC 14443-4, other" : "not ISO/IEC 14443-4, other";
}

std::string atqa_meaning(const uint8_t atqa[2]) {
    static const char* const sizes[4] = {"single", "double", "triple", "RFU"};
    std::string text = std::string("UID ") + sizes[atqa[0] >> 6];
    const uint8_t frame = atqa[0] & 0x1F;
    // Exactly one of b1 to b5 says the card takes bit-frame anticollision.
    if (frame != 0 && (frame & (frame - 1)) == 0) {
        unsigned bit = 1;
        while (!(frame & (1u << (bit - 1)))) ++bit;
        text += printed(", bit-frame anticollision b%u", bit);
    } else {
        text += ", no bit-frame anticollision";
    }
    return text;
}

std::string ats_meaning(const uint8_t* ats, size_t n) {
    if (n == 0) return "empty";
    std::string text = printed("TL %u", ats[0]);
    if (ats[0] != n) text += printed(" (%u bytes came)", (unsigned)n);
    if (n < 2) return text;
    const uint8_t t0 = ats[1];
    const unsigned fsci = t0 & 0x0F;
    text += printed(", T0 %02X: FSC %u", t0, frame_size(fsci));
    size_t at = 2;
    if ((t0 & 0x10) && at < n) {
        const uint8_t ta = ats[at++];
        text += printed(", TA %02X", ta);
        text += (ta & 0x77) == 0 ? " (106 kbit/s only)" : (ta & 0x80) ? " (same rate both ways)" : "";
    }
    if ((t0 & 0x20) && at < n) {
        const uint8_t tb = ats[at++];
        text += printed(", TB %02X: FWI %u", tb, tb >> 4);
        text += printed(" SFGI %u", tb & 0x0F);
    }
    if ((t0 & 0x40) && at < n) {
        const uint8_t tc = ats[at++];
        text += printed(", TC %02X: NAD ", tc);
        text += (tc & 0x01) ? "yes" : "no";
        text += (tc & 0x02) ? ", CID yes" : ", CID no";
    }
    if (at < n) text += ", historical " + hex_bytes(ats + at, n - at);
    return text;
}

std::string sw_meaning(uint8_t sw1, uint8_t sw2) {
    switch (sw1) {
    case 0x90: return sw2 == 0 ? "success" : "success, proprietary";
    case 0x61: return printed("%u more bytes available", sw2);
    case 0x62: return sw2 == 0x83 ? "selected file invalidated" : "warning, memory unchanged";
    case 0x63: return (sw2 & 0xF0) == 0xC0 ? printed("verify failed, %u tries left", sw2 & 0x0F)
                                           : "warning, memory changed";
    case 0x67: return "wrong length";
    case 0x69:
        return sw2 == 0x82 ? "security status not satisfied"
               : sw2 == 0x85 ? "conditions of use not satisfied"
                             : "command not allowed";
    case 0x6A:
        switch (sw2) {
        case 0x81: return "function not supported";
        case 0x82: return "file or application not found";
        case 0x83: return "record not found";
        case 0x86: return "incorrect P1 P2";
        }
        return "wrong parameters";
    case 0x6B: return "wrong P1 P2";
    case 0x6C: return printed("wrong Le, %u available", sw2);
    case 0x6D: return "instruction not supported";
    case 0x6E: return "class not supported";
    case 0x6F: return "no precise diagnosis";
    }
    return "";
}

// The field of count bytes at offset, when the data reach that far.
static void add(std::vector<DecodedField>& fields, const char* key, const char* label,
                const uint8_t* data, size_t n, size_t offset, size_t count,
                std::string meaning = "") {
    if (offset + count > n) return;
    fields.push_back({key, label, hex_bytes(data + offset, count), meaning});
}

// The reader's own reading of a REQB or WUPB answer, whatever its length: the PUPI in data
// bytes 0 to 3 and the Type B ISO14443-4 byte, which ATTRIB takes back, in byte 5. The other
// bytes are the module's own and shown as they came.
static void add_type_b(std::vector<DecodedField>& fields, const uint8_t* data, size_t n) {
    add(fields, "pupi", "PUPI", data, n, 0, 4);
    add(fields, "byte4", "byte 4", data, n, 4, 1);
    add(fields, "iso4", "ISO14443-4", data, n, 5, 1);
    if (n > 6) add(fields, "more", "bytes 6 on", data, n, 6, n - 6);
}

std::vector<DecodedField> decode_answer_fields(uint8_t code, uint8_t status, const uint8_t* data,
                                               size_t n) {
    std::vector<DecodedField> fields;
    if (status != 0) return fields;
    switch (code) {
    case CMD_REQA:
    case CMD_WUPA:
        add(fields, "atqa", "ATQA", data, n, 0, 2, n >= 2 ? atqa_meaning(data) : "");
        break;
    case CMD_SELECT:
        add(fields, "sak", "SAK", data, n, 0, 1, n >= 1 ? sak_kind(data[0]) : "");
        add(fields, "uid", "UID", data, n, 1, 4);
        add(fields, "iso4", "ISO14443-4", data, n, 5, 1);
        break;
    case CMD_RATS: add(fields, "ats", "ATS", data, n, 0, n, ats_meaning(data, n)); break;
    case CMD_MF_READ: add(fields, "block", "block", data, n, 0, n); break;
    case CMD_REQ_SEL_AUTH_READ:
        add(fields, "uid", "UID", data, n, 0, 4);
        add(fields, "block", "block", data, n, 4, n >= 20 ? 16 : (n > 4 ? n - 4 : 0));
        break;
    case CMD_REQB:
    case CMD_WUPB: add_type_b(fields, data, n); break;
    case CMD_EXCHANGE:
        if (n >= 2) {
            add(fields, "response", "R-APDU", data, n, 0, n - 2);
            add(fields, "sw", "SW", data, n, n - 2, 2, sw_meaning(data[n - 2], data[n - 1]));
        } else {
            add(fields, "response", "R-APDU", data, n, 0, n);
        }
        break;
    }
    // A field of no bytes says nothing.
    std::vector<DecodedField> kept;
    for (const DecodedField& f : fields)
        if (!f.hex.empty()) kept.push_back(f);
    return kept;
}

size_t answer_data_needed(uint8_t code) {
    switch (code) {
    case CMD_REQA:
    case CMD_WUPA: return 2;
    case CMD_SELECT: return 6;
    case CMD_REQB:
    case CMD_WUPB: return 6;
    case CMD_MF_READ: return 16;
    case CMD_REQ_SEL_AUTH_READ: return 20;
    }
    return 0;
}

bool answer_too_short(uint8_t code, uint8_t status, size_t n) {
    return status == 0 && n < answer_data_needed(code);
}

std::vector<DecodedField> decode_command_fields(uint8_t code, const uint8_t* data, size_t n) {
    std::vector<DecodedField> fields;
    switch (code) {
    case CMD_MF_AUTH:
    case CMD_REQ_SEL_AUTH_READ:
        if (n >= 1)
            add(fields, "key_type", "key type", data, n, 0, 1,
                data[0] == MF_KEY_A ? "A" : data[0] == 0x61 ? "B" : "?");
        add(fields, "block", "block", data, n, 1, 1);
        add(fields, "key", "key", data, n, 2, 6);
        if (code == CMD_MF_AUTH) add(fields, "uid", "UID", data, n, 8, 4);
        break;
    case CMD_MF_READ: add(fields, "block", "block", data, n, 0, 1); break;
    case CMD_MF_WRITE:
        add(fields, "block", "block", data, n, 0, 1);
        add(fields, "data", "data", data, n, 1, 16);
        break;
    case CMD_ATTRIB:
        add(fields, "pupi", "PUPI", data, n, 0, 4);
        add(fields, "iso4", "ISO14443-4", data, n, 4, 1);
        break;
    case CMD_HLTB: add(fields, "pupi", "PUPI", data, n, 0, 4); break;
    case CMD_EXCHANGE: add(fields, "apdu", "C-APDU", data, n, 0, n); break;
    default: add(fields, "data", "data", data, n, 0, n); break;  // none expected
    }
    std::vector<DecodedField> kept;
    for (const DecodedField& f : fields)
        if (!f.hex.empty()) kept.push_back(f);
    return kept;
}

std::string fields_text(const std::vector<DecodedField>& fields) {
    std::string text;
    for (const DecodedField& f : fields) {
        if (!text.empty()) text += "  ";
        text += f.label;
        text += ' ';
        text += f.hex;
        if (!f.meaning.empty()) text += " (" + f.meaning + ")";
    }
    return text;
}

bool mifare_access_words(const uint8_t trailer[16], int i, std::string* words) {
    if (!classic_access_valid(trailer + 6) || i < 0 || i > 3) {
        *words = "";
        return false;
    }
    const int condition = classic_access_condition(trailer + 6, i);
    *words = i == 3 ? classic_trailer_access_words(condition) : classic_data_access_words(condition);
    return true;
}
