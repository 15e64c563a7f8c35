// Command data assembled from field texts: fixed counts, slots and spill.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/bytes.h"
#include "reader/reader_protocol.h"

namespace {

// A write block: the block number, then sixteen bytes of one value.
Bytes write_block(uint8_t block, uint8_t fill) {
    Bytes b(17, fill);
    b[0] = block;
    return b;
}

// Copies only the counted bytes, so a wrong count fails the comparison as surely as a wrong byte.
Bytes sent(const CommandData& data) { return Bytes(data.bytes, data.bytes + data.count); }

const char* const start_key = "3C 5A 7E 91 B4 D2";
const char* const start_write = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

struct DataCase {
    const char* name;
    CommandData data;
    Bytes want;
};

// The authentication cases show texts laid over a zeroed buffer in order: block at offset 1, key
// at 2, UID at 8. A long text runs on into the next slot, and a later one overwrites only as many
// bytes as it has. Block "05 06 07" fills offsets 1 to 3, then key "AA" replaces the 06 and leaves
// the 07. The write data is cut at its slot's end: forty digits 9 are twenty bytes, of which
// sixteen are kept.
TEST(CommandData, LayoutsAndSpill) {
    const DataCase cases[] = {
        {"auth with the start values", mf_auth_data("00", start_key, "01 02 03 04 "),
         {0x60, 0x00, 0x3C, 0x5A, 0x7E, 0x91, 0xB4, 0xD2, 0x01, 0x02, 0x03, 0x04}},
        {"auth with no UID leaves its slot zero", mf_auth_data("07", start_key, ""),
         {0x60, 0x07, 0x3C, 0x5A, 0x7E, 0x91, 0xB4, 0xD2, 0x00, 0x00, 0x00, 0x00}},
        {"an eight-byte key spills into the UID slot",
         mf_auth_data("01", "11 22 33 44 55 66 77 88", ""),
         {0x60, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x00, 0x00}},
        {"the UID overwrites the spill", mf_auth_data("01", "11 22 33 44 55 66 77 88", "A1 A2"),
         {0x60, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xA1, 0xA2, 0x00, 0x00}},
        {"a two-byte block spill survives an empty key", mf_auth_data("05 06", "", ""),
         {0x60, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"a short key is overwritten only as far as it goes", mf_auth_data("05 06 07", "AA", ""),
         {0x60, 0x05, 0xAA, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"read", mf_read_data("04"), {0x04}},
        {"read sends only the first block byte", mf_read_data("04 05 06"), {0x04}},
        {"write with the start values", mf_write_data("00", start_write), write_block(0x00, 0x00)},
        {"write with short data", mf_write_data("08", "01 02"),
         {0x08, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"write with long data", mf_write_data("08", std::string(40, '9').c_str()),
         write_block(0x08, 0x99)},
        {"req-sel-auth-read", req_sel_auth_read_data("04", start_key),
         {0x60, 0x04, 0x3C, 0x5A, 0x7E, 0x91, 0xB4, 0xD2}},
        {"req-sel-auth-read with an empty block", req_sel_auth_read_data("", "1"),
         {0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"attrib", attrib_data("01 02 03 04 ", "01 "), {0x01, 0x02, 0x03, 0x04, 0x01}},
        {"attrib after a failed answer", attrib_data("", ""), {0x00, 0x00, 0x00, 0x00, 0x00}},
        {"hltb", hltb_data("01 02 03 04 "), {0x01, 0x02, 0x03, 0x04}},
    };
    for (const DataCase& c : cases) EXPECT_EQ(c.want, sent(c.data)) << c.name;
}

// Empty texts must still give the full count, since these layouts have a fixed size. The frame
// adds four bytes: lead byte, length, code and CHK. Authentication has 12 data bytes, so its frame
// is 16 long.
TEST(CommandData, FixedCountsGiveTheFrameLengths) {
    struct {
        uint8_t code;
        CommandData data;
        uint32_t frame_length;
    } cases[] = {
        {CMD_MF_AUTH, mf_auth_data("", "", ""), 16},
        {CMD_REQ_SEL_AUTH_READ, req_sel_auth_read_data("", ""), 12},
        {CMD_MF_WRITE, mf_write_data("", ""), 21},
        {CMD_ATTRIB, attrib_data("", ""), 9},
        {CMD_HLTB, hltb_data(""), 8},
        {CMD_MF_READ, mf_read_data(""), 5},
    };
    uint8_t frame[FRAME_BUFFER_SIZE];
    for (const auto& c : cases) {
        EXPECT_EQ(c.frame_length, build_frame(c.code, c.data.count, c.data.bytes, frame)) << int(c.code);
        // The length byte leaves out the lead byte, itself and CHK, so a frame of 16 carries 13.
        EXPECT_EQ(c.frame_length - 3, frame[1]);
    }
}

TEST(CommandData, ExchangePassesTheOperatorBytes) {
    CommandData data;
    ASSERT_TRUE(exchange_data("00 A4 04 00 0E 31 50 41 59 2E 53 59 53 2e 44 44 46 30 31", &data));
    EXPECT_EQ(Bytes({0x00, 0xA4, 0x04, 0x00, 0x0E, 0x31, 0x50, 0x41, 0x59, 0x2E, 0x53, 0x59, 0x53,
                     0x2E, 0x44, 0x44, 0x46, 0x30, 0x31}),
              sent(data));
    uint8_t frame[FRAME_BUFFER_SIZE];
    // Nineteen data bytes and the four framing bytes make 23. The lower-case 2e in the text reads
    // the same as 2E.
    EXPECT_EQ(23u, build_frame(CMD_EXCHANGE, data.count, data.bytes, frame));

    // Reusing the filled structure shows that an empty text is accepted and resets the count.
    ASSERT_TRUE(exchange_data("", &data));
    EXPECT_EQ(0u, data.count);
    // build_frame() fills the buffer while the arguments are evaluated, before the constructor
    // reads the range.
    EXPECT_EQ(Bytes({0x02, 0x01, 0x60, 0x9E}),
              Bytes(frame, frame + build_frame(CMD_EXCHANGE, data.count, data.bytes, frame)));
}

// The length byte counts the code as well, so 254 data bytes bring it to 255, the most one byte
// can hold.
TEST(CommandData, ExchangeRefusesMoreThan254Bytes) {
    CommandData data;
    // Digits need no spaces between them: 508 of them pair up into 254 bytes of CC.
    ASSERT_TRUE(exchange_data(std::string(2 * 254, 'C').c_str(), &data));
    EXPECT_EQ(Bytes(254, 0xCC), sent(data));

    EXPECT_FALSE(exchange_data(std::string(2 * 255, 'C').c_str(), &data));
    // The structure still held 254 bytes from the accepted call, so a zero here shows that a
    // refusal clears the count.
    EXPECT_EQ(0u, data.count);
    EXPECT_FALSE(exchange_data(std::string(999, 'C').c_str(), &data));  // the fullest field
    EXPECT_EQ(0u, data.count);
    // A one-digit tail counts as a byte of its own.
    EXPECT_FALSE(exchange_data((std::string(2 * 254, 'C') + "1").c_str(), &data));
}

}  // namespace
