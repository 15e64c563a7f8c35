// Hex byte text: typed hexadecimal text to bytes, and bytes to the display formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum {
    FIELD_TEXT_SIZE = 1000,   // a field's text buffer: at most 999 characters are seen
    FIELD_BYTES_MAX = 500,    // the most bytes 999 characters can give
    BYTE_TEXT_SIZE = 1000,
};

// Value of a zero-terminated digit string: '0'-'9' = 0-9, 'a'-'z' and 'A'-'Z' = 10-35,
// anything else 0; at most 100 characters are taken.
uint32_t hex_text_value(const char* text);

// The lenient field reader: spaces skipped, the rest taken in pairs (a lone last
// character is a byte of its own), each pair's value cut to 8 bits. At most
// FIELD_TEXT_SIZE - 1 characters are seen, so at most FIELD_BYTES_MAX bytes are written.
void hex_text_bytes(const char* text, uint8_t* out, uint32_t* out_count);

struct ByteText {
    char text[BYTE_TEXT_SIZE];
};

ByteText format_byte_list(const uint8_t* bytes, uint32_t n);  // "%02X " per byte
ByteText format_status(uint8_t status);                       // "%02X"
ByteText format_hex_byte(uint8_t value);                      // "%02X "
ByteText format_two_bytes(const uint8_t* bytes);              // "%02X %02X "
ByteText format_four_bytes(const uint8_t* bytes);             // "%02X %02X %02X %02X "

// Bytes as upper-case hex pairs separated by spaces, nothing after the last ("02 01 21 DD"),
// for transcripts and reports of any length.
std::string hex_bytes(const uint8_t* bytes, size_t n);
