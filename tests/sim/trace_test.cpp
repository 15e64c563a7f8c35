// The transcript: frames decoded into what they mean.
#include "sim/trace.h"

#include "sim_test_support.h"

namespace {

// One frame and the exact text it must decode to; command also picks which of the two decoders the
// case runs through.
struct TraceCase {
    // An answer frame carries a status but not the command it replies to, so the decoder has to be
    // told: 04 00 reads as an ATQA only after CMD_REQA.
    uint8_t command;  // the command, for an answer; 0 for a command frame
    Bytes frame;
    const char* decoding;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TraceCase; a failing case is then listed by its expected text.
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.decoding; }

class Decoding : public ::testing::TestWithParam<TraceCase> {};

TEST_P(Decoding, NamesTheFields) {
    const TraceCase& c = GetParam();
    // Zero selects decode_command, so an answer to a command with code 0 can't be expressed in
    // this table.
    std::string text = c.command ? decode_answer(c.command, c.frame.data(), c.frame.size())
                                 : decode_command(c.frame.data(), c.frame.size());
    EXPECT_EQ(c.decoding, text);
}

// The CHK is the inverted sum of LEN and what follows it: for REQA, 01 + 21 = 22, inverted DD, so
// the case ending in DE is a bad CHK. Frames that frame_of can't produce, with a wrong CHK, LEN 0
// or a cut end, are written out as bytes. 02 00 FF appears in both directions because each decoder
// words it differently.
INSTANTIATE_TEST_SUITE_P(Trace, Decoding, ::testing::Values(
    TraceCase{0, frame_of(CMD_REQA), "REQA"},
    TraceCase{0, frame_of(CMD_MF_AUTH, auth_data(START_KEY, 4, UID_PAYMENT)),
              "MF_AUTH  key type 60 (A)  block 04  key 3C 5A 7E 91 B4 D2  UID A4 3B 1C 72"},
    TraceCase{0, frame_of(CMD_REQ_SEL_AUTH_READ, join({{0x60, 0x01}, START_KEY})),
              "REQ_SEL_AUTH_READ  key type 60 (A)  block 01  key 3C 5A 7E 91 B4 D2"},
    TraceCase{0, frame_of(CMD_MF_WRITE, write_data(5, Bytes(16, 0xAB))),
              "MF_WRITE  block 05  data AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB"},
    TraceCase{0, frame_of(CMD_HLTB, PUPI), "HLTB  PUPI 3F 9A 52 E6"},
    TraceCase{0, frame_of(CMD_EXCHANGE, {0x00, 0xCA, 0x00, 0x00}), "EXCHANGE  C-APDU 00 CA 00 00"},
    TraceCase{0, frame_of(CMD_REQA, {0x26}), "REQA  data 26"},
    TraceCase{0, frame_of(0x7E), "unknown command"},
    TraceCase{0, {0x02, 0x01, 0x21, 0xDE}, "bad CHK"},
    TraceCase{0, {0x02, 0x00, 0xFF}, "no command (LEN 0)"},
    TraceCase{0, {0x02, 0x00, 0xFE}, "bad CHK"},
    TraceCase{0, {0x02, 0x03, 0x21}, "malformed frame"},
    // LEN 0: the reader's parser takes the CHK for the status.
    TraceCase{CMD_REQA, {0x02, 0x00, 0xFF}, "status FF"},
    TraceCase{CMD_REQA, frame_of(0x00, {0x04, 0x00}), "status 00 (OK)  ATQA 04 00 (UID single, bit-frame anticollision b3)"},
    TraceCase{CMD_REQA, frame_of(ST_NO_CARD), "status 01 (NO_CARD)"},
    TraceCase{CMD_SELECT, frame_of(0x00, join({{0x28}, UID_PAYMENT, {0x01}})),
              "status 00 (OK)  SAK 28 (MIFARE Classic 1K + ISO/IEC 14443-4)  UID A4 3B 1C 72  ISO14443-4 01"},
    TraceCase{CMD_SELECT, frame_of(0x00, join({{0x08}, UID_CLASSIC, {0x00}})),
              "status 00 (OK)  SAK 08 (MIFARE Classic 1K)  UID 5E 82 D9 10  ISO14443-4 00"},
    TraceCase{CMD_RATS, frame_of(0x00, {0x05, 0x78, 0x80, 0x70, 0x02}), "status 00 (OK)  ATS 05 78 80 70 02 (TL 5, T0 78: FSC 256, TA 80 (106 kbit/s only), "
              "TB 70: FWI 7 SFGI 0, TC 02: NAD no, CID yes)"},
    TraceCase{CMD_REQB, frame_of(0x00, join({PUPI, {0x00, 0x81}})),
              "status 00 (OK)  PUPI 3F 9A 52 E6  byte 4 00  ISO14443-4 81"},
    TraceCase{CMD_REQB, frame_of(0x00, {0x28, 0xA4, 0x3B, 0x1C, 0x00, 0x71, 0x81, 0x00, 0x5B, 0x3A, 0x21}),
              "status 00 (OK)  PUPI 28 A4 3B 1C  byte 4 00  ISO14443-4 71  bytes 6 on 81 00 5B 3A 21"},
    TraceCase{CMD_EXCHANGE, frame_of(0x00, {0x6A, 0x82}), "status 00 (OK)  SW 6A 82 (file or application not found)"},
    TraceCase{CMD_MF_AUTH, frame_of(ST_AUTH_FAILED), "status 02 (AUTH_FAILED)"},
    TraceCase{CMD_REQA, {0x02, 0x03, 0x00, 0x04, 0x00, 0x07}, "checksum error"}));

TEST(Trace, TextHasSecondsMicrosecondsDirectionBytesAndDecoding) {
    Bytes reqa = frame_of(CMD_REQA);
    // The time is in microseconds: 12000345 gives 12 whole seconds and a remainder of 345, padded
    // with zeros to six digits.
    EXPECT_EQ("12.000345 PC->RD 02 01 21 DD  REQA", trace_text(12000345, true, reqa.data(), reqa.size(), "REQA"));
    Bytes ok = frame_of(0x00);
    // A time below one second keeps its leading 0. The last argument is printed as passed:
    // decode_answer would word this frame "status 00 (OK)".
    EXPECT_EQ("0.000007 RD->PC 02 01 00 FE  OK", trace_text(7, false, ok.data(), ok.size(), "OK"));
}

}  // namespace
