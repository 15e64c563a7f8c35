// The answer decoder against the ISO/IEC 14443 and 7816-4 codings and the MIFARE Classic
// access bits, with values worked out by hand from those codings.
#include <gtest/gtest.h>

#include <vector>

#include "frames/answer_decode.h"
#include "frames/frame_meaning.h"
#include "reader/command_set.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the decoder and the text formatter together, so a case pins down the field order, the
// wording and the two spaces between fields. The data starts after the status byte.
std::string answer(uint8_t code, uint8_t status, const Bytes& data) {
    return fields_text(decode_answer_fields(code, status, data.data(), data.size()));
}

// In the ATQA cases the top two bits of the first byte give the UID size: 04 is single, 44 double,
// 81 triple. Exactly one of the low five bits must be set for bit-frame anticollision: 04 is b3
// and 01 is b1, but 03 sets two and counts as none. In the first ATS, TL 6 counts itself, the high
// digit of T0 75 announces TA, TB and TC, and its low digit 5 means FSC 64. TB 81 splits into FWI
// 8 and SFGI 1, and the byte left over is historical.
TEST(AnswerDecode, EachCommandsFieldsInTheirWords) {
    // Short answers lose only the fields they cannot fill: a SELECT answer of three bytes still
    // shows its SAK, and a REQB answer of five bytes its PUPI and byte 4. For EXCHANGE the last
    // two bytes are the status word and anything before them is the response, so a lone 90 is
    // response data. In SW 61 10 the second byte is hex, hence 16 more bytes; in 63 C2 the low
    // digit is the number of tries left.
    struct Case {
        uint8_t code;
        uint8_t status;
        Bytes data;
        const char* text;
    } cases[] = {
        {CMD_REQA, 0, {0x04, 0x00}, "ATQA 04 00 (UID single, bit-frame anticollision b3)"},
        {CMD_WUPA, 0, {0x44, 0x00}, "ATQA 44 00 (UID double, bit-frame anticollision b3)"},
        {CMD_REQA, 0, {0x81, 0x00}, "ATQA 81 00 (UID triple, bit-frame anticollision b1)"},
        {CMD_REQA, 0, {0x03, 0x00}, "ATQA 03 00 (UID single, no bit-frame anticollision)"},
        {CMD_REQA, 0, {0x04}, ""},  // too short to be an ATQA
        {CMD_SELECT, 0, {0x08, 0x5E, 0x82, 0xD9, 0x10, 0x00},
         "SAK 08 (MIFARE Classic 1K)  UID 5E 82 D9 10  ISO14443-4 00"},
        {CMD_SELECT, 0, {0x20, 0xC7, 0x19}, "SAK 20 (ISO/IEC 14443-4)"},
        {CMD_RATS, 0, {0x06, 0x75, 0x77, 0x81, 0x02, 0x80},
         "ATS 06 75 77 81 02 80 (TL 6, T0 75: FSC 64, TA 77, TB 81: FWI 8 SFGI 1, "
         "TC 02: NAD no, CID yes, historical 80)"},
        {CMD_RATS, 0, {0x05, 0x78, 0x80, 0x70, 0x02},
         "ATS 05 78 80 70 02 (TL 5, T0 78: FSC 256, TA 80 (106 kbit/s only), TB 70: FWI 7 SFGI 0, "
         "TC 02: NAD no, CID yes)"},
        {CMD_RATS, 0, {0x01}, "ATS 01 (TL 1)"},
        {CMD_RATS, 0, {0x04, 0x02, 0x41, 0x42}, "ATS 04 02 41 42 (TL 4, T0 02: FSC 32, historical 41 42)"},
        {CMD_RATS, 0, {0x07, 0x02}, "ATS 07 02 (TL 7 (2 bytes came), T0 02: FSC 32)"},
        // Whatever the length: PUPI in bytes 0 to 3, the ISO14443-4 byte in byte 5, the rest
        // as it came.
        {CMD_REQB, 0, {0x3F, 0x9A, 0x52, 0xE6, 0x00, 0x81}, "PUPI 3F 9A 52 E6  byte 4 00  ISO14443-4 81"},
        {CMD_WUPB, 0, {0x01, 0x02, 0x03, 0x04, 0x00, 0x20}, "PUPI 01 02 03 04  byte 4 00  ISO14443-4 20"},
        {CMD_REQB, 0, {0x28, 0xA4, 0x3B, 0x1C, 0x00, 0x71, 0x81, 0x00, 0x5B, 0x3A, 0x21},
         "PUPI 28 A4 3B 1C  byte 4 00  ISO14443-4 71  bytes 6 on 81 00 5B 3A 21"},
        {CMD_REQB, 0, {0x01, 0x02, 0x03, 0x04, 0xA1}, "PUPI 01 02 03 04  byte 4 A1"},
        {CMD_WUPB, 0, {0x01, 0x02, 0x03}, ""},
        {CMD_MF_READ, 0, Bytes(16, 0xAB), "block AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB"},
        {CMD_REQ_SEL_AUTH_READ, 0, {0x5E, 0x82, 0xD9, 0x10, 0x01, 0x02},
         "UID 5E 82 D9 10  block 01 02"},
        {CMD_EXCHANGE, 0, {0x6F, 0x00, 0x90, 0x00}, "R-APDU 6F 00  SW 90 00 (success)"},
        {CMD_EXCHANGE, 0, {0x6A, 0x82}, "SW 6A 82 (file or application not found)"},
        {CMD_EXCHANGE, 0, {0x61, 0x10}, "SW 61 10 (16 more bytes available)"},
        {CMD_EXCHANGE, 0, {0x63, 0xC2}, "SW 63 C2 (verify failed, 2 tries left)"},
        {CMD_EXCHANGE, 0, {0x12, 0x34}, "SW 12 34"},
        {CMD_EXCHANGE, 0, {0x90}, "R-APDU 90"},
        {CMD_HLTA, 0, {}, ""},
        {CMD_SELECT, 0x01, {0x28, 0xA4}, ""},  // a failed answer has no fields
    };
    // The cast makes the stream print the code as a number; a uint8_t would come out as a
    // character.
    for (const Case& c : cases)
        EXPECT_EQ(c.text, answer(c.code, c.status, c.data)) << "command " << std::hex << (int)c.code;
}

TEST(AnswerDecode, JsonKeysOfTheFields) {
    const Bytes select = {0x08, 0x5E, 0x82, 0xD9, 0x10, 0x00};
    std::vector<DecodedField> fields = decode_answer_fields(CMD_SELECT, 0, select.data(), select.size());
    // ASSERT rather than EXPECT, because the indexing below would run past the vector if fields
    // were missing.
    ASSERT_EQ(3u, fields.size());
    EXPECT_STREQ("sak", fields[0].key);
    EXPECT_STREQ("uid", fields[1].key);
    EXPECT_STREQ("iso4", fields[2].key);
    const Bytes rapdu = {0x6F, 0x00, 0x90, 0x00};
    fields = decode_answer_fields(CMD_EXCHANGE, 0, rapdu.data(), rapdu.size());
    ASSERT_EQ(2u, fields.size());
    EXPECT_STREQ("response", fields[0].key);
    EXPECT_STREQ("sw", fields[1].key);
    // Eleven bytes make four fields: 0 to 3 are the PUPI, 4 and 5 stand alone, and 6 to 10 go
    // together under the last key.
    const Bytes atqb = {0x28, 0xA4, 0x3B, 0x1C, 0x00, 0x71, 0x81, 0x00, 0x5B, 0x3A, 0x21};
    fields = decode_answer_fields(CMD_REQB, 0, atqb.data(), atqb.size());
    ASSERT_EQ(4u, fields.size());
    EXPECT_STREQ("pupi", fields[0].key);
    EXPECT_STREQ("byte4", fields[1].key);
    EXPECT_STREQ("iso4", fields[2].key);
    EXPECT_STREQ("more", fields[3].key);
}

// The order of the tests inside sak_kind() matters: 24 has both the 04 and the 20 bit, and the
// incomplete UID must win. 28 combines 08 and 20 and has its own name, while 60 and 40 differ in
// the 20 bit and so fall on opposite sides of ISO/IEC 14443-4.
TEST(AnswerDecode, SakKinds) {
    struct {
        uint8_t sak;
        const char* kind;
    } cases[] = {{0x08, "MIFARE Classic 1K"}, {0x18, "MIFARE Classic 4K"},
                 {0x28, "MIFARE Classic 1K + ISO/IEC 14443-4"}, {0x20, "ISO/IEC 14443-4"},
                 {0x04, "UID not complete"}, {0x24, "UID not complete"},
                 {0x60, "ISO/IEC 14443-4, other"}, {0x40, "not ISO/IEC 14443-4, other"}};
    for (const auto& c : cases) EXPECT_STREQ(c.kind, sak_kind(c.sak)) << (int)c.sak;
}

// A frame is 02, a length counting code and data, the code, the data and CHK. CHK is the
// complement of the sum from the length on: 01 + 21 = 22, giving DD, so DE is bad. With length 02
// the frame 02 02 21 DD is one byte short and is reported as malformed. Code 99 carries a correct
// CHK, 65, so that the unknown code is what gets reported.
TEST(AnswerDecode, CommandFrameMeanings) {
    struct Case {
        Bytes frame;
        const char* meaning;
    } cases[] = {
        {{0x02, 0x01, 0x21, 0xDD}, "REQA"},
        {{0x02, 0x02, 0x27, 0x04, 0xD2}, "MF_READ  block 04"},
        {{0x02, 0x0D, 0x26, 0x60, 0x04, 0x3C, 0x5A, 0x7E, 0x91, 0xB4, 0xD2, 0xA4, 0x3B, 0x1C, 0x72, 0xD0},
         "MF_AUTH  key type 60 (A)  block 04  key 3C 5A 7E 91 B4 D2  UID A4 3B 1C 72"},
        {{0x02, 0x05, 0x54, 0x01, 0x02, 0x03, 0x04, 0x9C}, "HLTB  PUPI 01 02 03 04"},
        {{0x02, 0x01, 0x60, 0x9E}, "EXCHANGE"},
        {{0x02, 0x01, 0x21, 0xDE}, "bad CHK"},
        {{0x02, 0x02, 0x21, 0xDD}, "malformed frame"},
        {{0x02, 0x01, 0x99, 0x65}, "unknown command"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.meaning, command_frame_meaning(c.frame.data(), (uint32_t)c.frame.size()));
}

// Each block has one bit in each of C1, C2 and C3, and every bit is stored twice, once inverted.
// Byte 6 holds inverted C2 and C1, byte 7 holds C1 and inverted C3, byte 8 holds C3 and C2, high
// digit first. For 1B 47 8E this gives C1 = 4, C2 = E and C3 = 8; bit 1 of each reads 010 for
// block 1, and bit 2 reads 110 for block 2.
TEST(MifareAccess, TrailerBitsInWords) {
    struct Case {
        Bytes access;  // bytes 6 to 8 of the trailer
        int block;
        const char* words;
    } cases[] = {
        // Transport configuration: C1 C2 C3 = 000 for the data blocks, 001 for the trailer.
        {{0xFF, 0x07, 0x80}, 0, "read A|B, write A|B, value ops A|B"},
        {{0xFF, 0x07, 0x80}, 3, "key A write A, access bits read/write A, key B read/write A"},
        // Block 1 read-only (010), block 2 a value block (110), trailer 011.
        {{0x1B, 0x47, 0x8E}, 1, "read A|B, no write"},
        {{0x1B, 0x47, 0x8E}, 2, "read A|B, write B, increment B, decrement A|B"},
        {{0x1B, 0x47, 0x8E}, 3, "key A write B, access bits read A|B write B, key B write B"},
        {{0x1B, 0x47, 0x8E}, 0, "read A|B, write A|B, value ops A|B"},
        // Everything locked: 111 throughout.
        {{0x00, 0xF0, 0xFF}, 0, "no access"},
    };
    for (const Case& c : cases) {
        uint8_t trailer[16] = {};
        // Only bytes 6 to 8 are filled in; the key bytes around them stay zero because the wording
        // depends on the access bits alone.
        std::copy(c.access.begin(), c.access.end(), trailer + 6);
        std::string words;
        EXPECT_TRUE(mifare_access_words(trailer, c.block, &words)) << c.block;
        EXPECT_EQ(c.words, words) << "block " << c.block;
    }
    uint8_t broken[16] = {};
    broken[6] = 0xFF;
    broken[7] = 0x07;
    broken[8] = 0x81;  // C2 of block 0 set without its inverted copy
    // Starts non-empty so that the last check proves a refused trailer clears the text instead of
    // leaving the old one.
    std::string words = "x";
    EXPECT_FALSE(mifare_access_words(broken, 0, &words));
    EXPECT_EQ("", words);
}

}  // namespace
