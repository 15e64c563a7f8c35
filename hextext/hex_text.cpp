// Hex byte text: the lenient field reader and the fixed display formats.
#include "hextext/hex_text.h"

#include <cstdio>

// Letters are not stopped at F, so no input is rejected: 'G' counts as 16.
static uint32_t digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A' + 10);
    return 0;
}

uint32_t hex_text_value(const char* text) {
    uint32_t value = 0;
    // The sum wraps at 32 bits, so of a longer text only the last eight characters count.
    for (int i = 0; i < 100 && text[i] != '\0'; ++i) value = value * 16 + digit_value(text[i]);
    return value;
}

void hex_text_bytes(const char* text, uint8_t* out, uint32_t* out_count) {
    char pair[3] = {0, 0, 0};
    int held = 0;
    uint32_t count = 0;
    // Only what fits a field's text buffer is seen, which bounds the output at FIELD_BYTES_MAX.
    for (int i = 0; i < FIELD_TEXT_SIZE - 1 && text[i] != '\0'; ++i) {
        // Skipped before pairing, so a space does not end a pair: "A 4" is the single byte A4.
        if (text[i] == ' ') continue;
        pair[held++] = text[i];
        if (held == 2) {
            // "GG" is 16 * 16 + 16 = 272, which the cast cuts to 0x10.
            out[count++] = static_cast<uint8_t>(hex_text_value(pair));
            held = 0;
        }
    }
    if (held == 1) {
        // The last full pair's second character is still there: without this, "A43" would end in
        // 34, not 03.
        pair[1] = '\0';
        out[count++] = static_cast<uint8_t>(hex_text_value(pair));
    }
    *out_count = count;
}

ByteText format_byte_list(const uint8_t* bytes, uint32_t n) {
    ByteText result;
    result.text[0] = '\0';
    // Three characters a byte; whatever would not fit with the terminator is left off.
    const uint32_t fits = (BYTE_TEXT_SIZE - 1) / 3;
    // (1000 - 1) / 3 is 333 bytes.
    if (n > fits) n = fits;
    // Each write's terminator is overwritten by the next pair; the last possible one starts at 996
    // and ends exactly at 1000.
    for (uint32_t i = 0; i < n; ++i) snprintf(result.text + 3 * i, 4, "%02X ", bytes[i]);
    return result;
}

ByteText format_status(uint8_t status) {
    ByteText result;
    snprintf(result.text, sizeof result.text, "%02X", status);
    return result;
}

ByteText format_hex_byte(uint8_t value) {
    ByteText result;
    snprintf(result.text, sizeof result.text, "%02X ", value);
    return result;
}

ByteText format_two_bytes(const uint8_t* bytes) {
    ByteText result;
    snprintf(result.text, sizeof result.text, "%02X %02X ", bytes[0], bytes[1]);
    return result;
}

ByteText format_four_bytes(const uint8_t* bytes) {
    ByteText result;
    snprintf(result.text, sizeof result.text, "%02X %02X %02X %02X ", bytes[0], bytes[1], bytes[2],
             bytes[3]);
    return result;
}

std::string hex_bytes(const uint8_t* bytes, size_t n) {
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(3 * n);
    for (size_t i = 0; i < n; ++i) {
        // The space goes before every byte but the first, so n == 0 gives "", which the field
        // decoders use to drop a field.
        if (i) text += ' ';
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 0x0F];
    }
    return text;
}
