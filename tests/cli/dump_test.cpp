// dump on a card whose access bits refuse a block to key A: the refusal ends the card's
// session, so the dump wakes, selects and authenticates the card again and reads on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "sim_runner.h"
#include "tool_runner.h"

namespace {

// Sector 1's block 5 has C1 C2 C3 = 1 0 1: read with key B only, never written. The
// access bytes FD 25 A0 hold that (C1 nibble 2, C2 nibble 0, C3 nibble A with the trailer's
// 001) and its inverted copy.
const char DECK[] = R"({"cards": [{"type": "A", "uid": "A4 3B 1C 72", "mifare": {
    "key_a": "3C 5A 7E 91 B4 D2", "key_b": "B0 B1 B2 B3 B4 B5", "access": "FF 07 80 69",
    "sectors": {"1": {"access": "FD 25 A0 69"}},
    "blocks": {"6": "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"}}}]})";

class Dump : public ::testing::Test {
protected:
    std::string deck = temp_file("deck"), trace = temp_file("trace");
    std::unique_ptr<SimRunner> sim;
    void SetUp() override {
        std::ofstream(deck) << DECK;
        sim.reset(new SimRunner({"--deck", deck, "--trace", trace}));
        ASSERT_FALSE(sim->path.empty()) << "the simulator did not start";
    }
    void TearDown() override {
        sim.reset();
        unlink(deck.c_str());
        unlink(trace.c_str());
    }
    // The command codes that reached the card, in order ("27" for MF_READ).
    std::vector<std::string> codes_sent() {
        std::vector<std::string> codes;
        for (const std::string& line : lines_of(file_text(trace))) {
            const size_t at = line.find(" PC->RD ");
            if (at != std::string::npos) codes.push_back(line.substr(at + 8 + 6, 2));
        }
        return codes;
    }
    std::string status_answering(const std::string& prefix) {
        return ::status_answering(file_text(trace), prefix);
    }
};

TEST_F(Dump, ARefusedBlockIsNamedWithItsRuleAndTheRestOfTheCardIsRead) {
    const ToolRun r = run_tool({"-p", sim->path, "dump", "--sectors", "3"});
    EXPECT_EQ(1, r.status) << r.err;  // a block refused is a status other than 00
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(1u + 3 * 6 + 2, lines.size()) << r.out;
    EXPECT_EQ("sector  1", lines[7]);
    EXPECT_EQ("  04  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", lines[8]);
    const std::string refused = status_answering("02 02 27 05");  // MF_READ of block 5
    EXPECT_EQ("  05  refused (status " + refused + "): read B, no write", lines[9]);
    // The block after the refusal, and the trailer, are read in a new session.
    EXPECT_EQ("  06  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", lines[10]);
    EXPECT_EQ("  07  00 00 00 00 00 00 FD 25 A0 69 B0 B1 B2 B3 B4 B5", lines[11]);
    // The next sector, whose key is right, is read too.
    EXPECT_EQ("sector  2", lines[13]);
    EXPECT_EQ("  08  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", lines[14]);
    EXPECT_EQ(0u, lines[19].find("DUMP  3 sectors, 3 read, 0 skipped; 12 blocks: 11 read, 1 refused, 0 skipped; "))
        << lines[19];
    EXPECT_EQ("DUMP  block 05 refused (status " + refused + "): read B, no write", lines[20]);

    // After the refused read: a request, SELECT and MF_AUTH before the next read; the
    // card fell back to IDLE, so REQA wakes it, once.
    const std::vector<std::string> codes = codes_sent();
    size_t reqa = 0, requests = 0;
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == "21") reqa = requests++ ? reqa : i;
    ASSERT_EQ(1u, requests) << "want one REQA after the refusal";
    ASSERT_GE(codes.size(), reqa + 4);
    EXPECT_EQ("27", codes[reqa - 1]);
    EXPECT_EQ("24", codes[reqa + 1]);
    EXPECT_EQ("26", codes[reqa + 2]);
    EXPECT_EQ("27", codes[reqa + 3]);
}

TEST_F(Dump, JsonNamesTheRefusedBlocksAndTheCounts) {
    const ToolRun r = run_tool({"-p", sim->path, "--json", "dump", "--sectors", "2"});
    EXPECT_EQ(1, r.status) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(3u, lines.size()) << r.out;
    EXPECT_NE(std::string::npos, lines[1].find("\"blocks\":[\"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\",null,"))
        << lines[1];
    EXPECT_NE(std::string::npos,
              lines[2].find("\"blocks_read\":7,\"refused\":1,\"blocks_skipped\":0,"
                            "\"refusals\":[{\"block\":5,\"status\":" +
                            std::to_string(std::stoi(status_answering("02 02 27 05"), nullptr, 16)) +
                            ",\"access\":\"read B, no write\"}]"))
        << lines[2];
}

}  // namespace

namespace {

// A module that cuts each MF_READ answer to 15 bytes: no block may be taken as read from
// it, and the trailer's access line, which needs all 16, cannot be shown.
TEST(DumpAnswers, AShortBlockIsNotTakenAsRead) {
    SimRunner sim({"--quirk", "read-short"});
    ASSERT_FALSE(sim.path.empty());
    const ToolRun r = run_tool({"-p", sim.path, "dump", "--sectors", "1"});
    EXPECT_EQ(1, r.status) << r.out;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 6u) << r.out;
    EXPECT_EQ("  01  not read: answer too short (15 bytes of 16)", lines[3]) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("56 4D 52 34 31 30")) << "a cut block printed as read:\n" << r.out;
    EXPECT_NE(std::string::npos, r.out.find("4 blocks: 0 read")) << r.out;
}

}  // namespace
