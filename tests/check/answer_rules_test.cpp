// The rules the module check judges answers by, on bytes alone.
#include <gtest/gtest.h>

#include "check/answer_rules.h"

namespace {

// Fits rules that judge bytes on their own; select_fault also takes an ATQA, so it has a test of
// its own below.
struct RuleCase {
    const char* name;
    std::string (*rule)(const ByteList&);
    ByteList bytes;
    const char* fault;  // "" when the rule must accept the bytes, else a part of its words
};

// A frame is LEN + 3 bytes long, since LEN leaves out 02, itself and CHK: LEN 03 means 6 bytes.
// CHK is the complement of what LEN, code and data come to, here 07, so F8. TL differs in counting
// itself: 05 heads an ATS of 5 bytes.
const RuleCase RULE_CASES[] = {
    {"good frame", frame_fault, {0x02, 0x03, 0x00, 0x04, 0x00, 0xF8}, ""},
    {"bare status", frame_fault, {0x02, 0x01, 0x00, 0xFE}, ""},
    {"nothing", frame_fault, {}, "no answer"},
    {"junk first", frame_fault, {0xA5, 0x02, 0x01, 0x00, 0xFE}, "starts with A5"},
    {"LEN one short", frame_fault, {0x02, 0x02, 0x00, 0x04, 0x00, 0xF8}, "LEN says 5 bytes, 6 came"},
    {"LEN one long", frame_fault, {0x02, 0x04, 0x00, 0x04, 0x00, 0xF8}, "LEN says 7 bytes, 6 came"},
    {"bad CHK", frame_fault, {0x02, 0x03, 0x00, 0x04, 0x00, 0xF7}, "CHK F7, should be F8"},
    {"two frames", frame_fault, {0x02, 0x01, 0x00, 0xFE, 0x02, 0x01, 0x00, 0xFE}, "LEN says 4 bytes, 8 came"},
    {"ATQA single UID", atqa_fault, {0x04, 0x00}, ""},
    {"ATQA double UID", atqa_fault, {0x44, 0x00}, ""},
    {"ATQA bytes swapped", atqa_fault, {0x00, 0x04}, "no bit-frame anticollision bit"},
    {"ATQA of a 1K and a 4K answering together", atqa_fault, {0x06, 0x00}, ""},
    {"ATQA short", atqa_fault, {0x04}, "ATQA of 1 bytes"},
    {"ATS right", ats_fault, {0x05, 0x78, 0x80, 0x70, 0x02}, ""},
    {"ATS TL only", ats_fault, {0x01}, ""},
    {"ATS TL one off", ats_fault, {0x06, 0x78, 0x80, 0x70, 0x02}, "TL 06 but the ATS has 5 bytes"},
    {"no ATS", ats_fault, {}, "no ATS"},
    {"SW 90 00", sw_fault, {0x6F, 0x00, 0x90, 0x00}, ""},
    {"SW 6A 82 alone", sw_fault, {0x6A, 0x82}, ""},
    {"SW 61 xx", sw_fault, {0x61, 0x10}, ""},
    {"SW 00 00", sw_fault, {0x6F, 0x00, 0x00, 0x00}, "00 00 is no status word"},
    {"SW 60", sw_fault, {0x60, 0x00}, "60 00 is no status word"},
    {"SW A0", sw_fault, {0xA0, 0x00}, "A0 00 is no status word"},
    {"one byte", sw_fault, {0x90}, "no SW1 SW2"},
    {"ATQB whole", atqb_fault, {0x3F, 0x9A, 0x52, 0xE6, 0x00, 0x81}, ""},
    {"ATQB without protocol info", atqb_fault, {0x3F, 0x9A, 0x52, 0xE6}, "no protocol info"},
};

class AnswerRule : public testing::TestWithParam<RuleCase> {};

TEST_P(AnswerRule, JudgesTheBytes) {
    const RuleCase& c = GetParam();
    const std::string fault = c.rule(c.bytes);
    // An empty string is found in any text, so a search would pass an accepting case whatever the
    // rule said. Hence the exact comparison.
    if (c.fault[0] == '\0')
        EXPECT_EQ(fault, "") << hex_bytes(c.bytes);
    else
        EXPECT_NE(fault.find(c.fault), std::string::npos) << "got \"" << fault << "\", wanted \"" << c.fault << "\"";
}

// gtest finds this by its argument's type, so it must stay in RuleCase's namespace. Without it a
// failure shows the struct's raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, AnswerRule, testing::ValuesIn(RULE_CASES), [](const auto& param_info) {
    std::string name = param_info.param.name;
    // gtest takes only letters, digits and underscores in a test name, and no two alike: "SW 90
    // 00" becomes SW_90_00. Two case names that differ only in punctuation would clash.
    for (char& c : name)
        if (!isalnum((unsigned char)c)) c = '_';
    return name;
});

// A SELECT answer is judged with the ATQA that came before it.
TEST(SelectRule, UidSizeAndCascadeBitAgreeWithTheUid) {
    const ByteList single = {0x04, 0x00}, double_size = {0x44, 0x00};
    const ByteList select = {0x08, 0xA4, 0x3B, 0x1C, 0x72, 0x00};
    EXPECT_EQ(select_fault(single, select), "");
    // The top two bits of the first ATQA byte give the UID size: 44 has 40 set, a double size,
    // which a 4-byte UID contradicts.
    EXPECT_NE(select_fault(double_size, select).find("more than 4 bytes"), std::string::npos);
    ByteList cascade = select;
    // 08 with the cascade bit 04 added, which says that more of the UID is to come.
    cascade[0] = 0x0C;
    EXPECT_NE(select_fault(single, cascade).find("cascade bit"), std::string::npos);
    EXPECT_NE(select_fault(single, {0x08, 0xA4, 0x3B, 0x1C}).find("4 data bytes"), std::string::npos);
}

TEST(Percentile, NearestRankOfUnsortedSamples) {
    const std::vector<double> samples = {5, 1, 4, 2, 3, 10, 9, 8, 7, 6};
    EXPECT_EQ(percentile(samples, 50), 5);
    EXPECT_EQ(percentile(samples, 99), 10);
    EXPECT_EQ(percentile(samples, 0), 1);
    EXPECT_EQ(percentile({7}, 50), 7);
    EXPECT_EQ(percentile({}, 50), 0);
}

}  // namespace
