// Typed hex text to bytes, and bytes to the display formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hextext/hex_text.h"
#include "reader/bytes.h"

namespace {

Bytes bytes_of(const std::string& text) {
    uint8_t out[FIELD_BYTES_MAX];
    uint32_t count = 12345;
    hex_text_bytes(text.c_str(), out, &count);
    EXPECT_LE(count, static_cast<uint32_t>(FIELD_BYTES_MAX));
    return Bytes(out, out + count);
}

struct TextCase {
    const char* text;
    Bytes bytes;
};

TEST(HexText, FieldTextToBytes) {
    const TextCase cases[] = {
        {"", {}},
        {"   ", {}},
        {"00 A4 04 00", {0x00, 0xA4, 0x04, 0x00}},
        {"00A40400", {0x00, 0xA4, 0x04, 0x00}},
        {"A B", {0xAB}},
        {"1 23", {0x12, 0x03}},
        {"0A 5", {0x0A, 0x05}},
        {"ff", {0xFF}},
        {"FF", {0xFF}},
        {"f", {0x0F}},
        {"00 A4\r\n04", {0x00, 0xA4, 0x00, 0x04}},  // the line break is two zero digits
        {"ZZ", {0x53}},                             // 35 * 16 + 35 = 595
        {"G0", {0x00}},                             // 16 * 16 = 256
        {"1\t", {0x10}},
        {"3C 5A 7E 91 B4 D2", {0x3C, 0x5A, 0x7E, 0x91, 0xB4, 0xD2}},
        {"01 02 03 04 ", {0x01, 0x02, 0x03, 0x04}},
        {"53 2e 44", {0x53, 0x2E, 0x44}},
        {"\xC3\xA9" "7", {0x00, 0x07}},  // an 8-bit character (here UTF-8) is the digit 0
    };
    for (const TextCase& c : cases) EXPECT_EQ(c.bytes, bytes_of(c.text)) << '"' << c.text << '"';
}

TEST(HexText, SeesAtMost999Characters) {
    // 999 'A's are 499 pairs and a lone last digit; the 'B' after them is never seen.
    Bytes got = bytes_of(std::string(999, 'A') + "B");
    ASSERT_EQ(500u, got.size());
    EXPECT_EQ(Bytes(499, 0xAA), Bytes(got.begin(), got.end() - 1));
    EXPECT_EQ(0x0A, got.back());

    // Spaces count towards the 999 characters too.
    EXPECT_EQ(Bytes(1, 0x12), bytes_of(std::string(997, ' ') + "1234"));
}

TEST(HexText, NeverWritesPastFiveHundredBytes) {
    uint8_t out[FIELD_BYTES_MAX + 16];
    memset(out, 0xEE, sizeof out);
    uint32_t count = 0;
    hex_text_bytes(std::string(5000, '7').c_str(), out, &count);
    EXPECT_EQ(static_cast<uint32_t>(FIELD_BYTES_MAX), count);
    for (size_t i = FIELD_BYTES_MAX; i < sizeof out; ++i) EXPECT_EQ(0xEE, out[i]) << i;
}

TEST(HexText, DigitValues) {
    EXPECT_EQ(0u, hex_text_value(""));
    EXPECT_EQ(0x1Fu, hex_text_value("1f"));
    EXPECT_EQ(595u, hex_text_value("ZZ"));
    EXPECT_EQ(256u, hex_text_value("G0"));
    EXPECT_EQ(0x102u, hex_text_value("1-2"));
    EXPECT_EQ(0x1001u, hex_text_value("1\xE9\x80" "1"));  // 8-bit characters are the digit 0
    EXPECT_EQ(0x1Bu, hex_text_value("\xFF" "1B"));
    // Only the first 100 characters count.
    EXPECT_EQ(1u, hex_text_value((std::string(99, '0') + "1").c_str()));
    EXPECT_EQ(0u, hex_text_value((std::string(100, '0') + "1").c_str()));
}

TEST(HexText, DisplayFormats) {
    const uint8_t bytes[] = {0x90, 0x00, 0xAB, 0x0c};
    EXPECT_STREQ("90 00 ", format_byte_list(bytes, 2).text);
    EXPECT_STREQ("", format_byte_list(bytes, 0).text);
    EXPECT_STREQ("0A", format_status(0x0A).text);
    EXPECT_STREQ("FF", format_status(0xFF).text);
    EXPECT_STREQ("0C ", format_hex_byte(0x0C).text);
    EXPECT_STREQ("90 00 ", format_two_bytes(bytes).text);
    EXPECT_STREQ("90 00 AB 0C ", format_four_bytes(bytes).text);
    EXPECT_EQ("90 00 AB 0C", hex_bytes(bytes, 4));
    EXPECT_EQ("AB", hex_bytes(bytes + 2, 1));
    EXPECT_EQ("", hex_bytes(bytes, 0));
}

// Transcripts carry whole frames and more, past what a display field holds.
TEST(HexText, SpacedHexHasNoLengthLimit) {
    Bytes bytes(600, 0x5A);
    bytes.back() = 0xF1;
    const std::string text = hex_bytes(bytes.data(), bytes.size());
    ASSERT_EQ(3u * 600 - 1, text.size());
    EXPECT_EQ("5A 5A 5A", text.substr(0, 8));
    EXPECT_EQ("5A F1", text.substr(text.size() - 5));
}

TEST(HexText, ByteListFitsItsBuffer) {
    uint8_t bytes[FIELD_BYTES_MAX];
    for (int i = 0; i < FIELD_BYTES_MAX; ++i) bytes[i] = static_cast<uint8_t>(i);

    // The longest answer: 252 data bytes.
    ByteText longest = format_byte_list(bytes, 252);
    ASSERT_EQ(756u, strlen(longest.text));
    EXPECT_EQ(0, strncmp(longest.text + 753, "FB ", 3));

    // More than fit: cut at whole bytes, terminated inside the buffer.
    ByteText cut = format_byte_list(bytes, FIELD_BYTES_MAX);
    ASSERT_EQ(999u, strlen(cut.text));
    EXPECT_EQ(0, strncmp(cut.text + 996, "4C ", 3));
}

}  // namespace
