// dump --out, restore and keys against the simulator: every layout in every dump form
// survives a dump, a restore onto a card holding other data and a dump again; the refusals
// come before anything is written; keys are found at the end of a list.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "classic/dump_file.h"
#include "sim_runner.h"
#include "tool_runner.h"

namespace {

const uint8_t UID[4] = {0x11, 0x22, 0x33, 0x44};

// Block 0 as the simulator makes it for a deck card: UID, BCC, SAK, ATQA, maker bytes.
void manufacturer_block(uint8_t sak, ClassicBlock* b) {
    const uint8_t head[16] = {UID[0], UID[1], UID[2], UID[3], (uint8_t)(UID[0] ^ UID[1] ^ UID[2] ^ UID[3]), sak, 0x04, 0x00,
                              0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69};
    memcpy(b->data(), head, 16);
}

// A card image with distinct data in every block, key A FF.., key B B0..B5.
ClassicDump source_image(const ClassicLayout& layout) {
    ClassicDump dump;
    dump.layout = &layout;
    dump.blocks.resize(layout.blocks);
    for (int b = 1; b < layout.blocks; ++b)
        for (int i = 0; i < 16; ++i) dump.blocks[b][i] = (uint8_t)(b * 3 + i * 17 + 1);
    manufacturer_block(layout.sak, &dump.blocks[0]);
    for (int s = 0; s < layout.sectors; ++s) {
        const uint8_t trailer[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x80, 0x69,
                                     0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
        memcpy(dump.blocks[classic_trailer_block(s)].data(), trailer, 16);
    }
    return dump;
}

const char* extension(ClassicDumpFormat f) { return f == DUMP_FORMAT_MFD ? ".mfd" : f == DUMP_FORMAT_EML ? ".eml" : ".json"; }

class ClassicFiles : public ::testing::Test {
protected:
    std::string dir;
    std::vector<std::string> made;
    void SetUp() override {
        char name[] = "/tmp/vmr410-classic-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        dir = std::string(name) + "/";
    }
    void TearDown() override {
        for (const std::string& f : made) unlink(f.c_str());
        rmdir(dir.c_str());
    }
    std::string file(const std::string& name, const std::string& content) {
        std::ofstream(dir + name, std::ios::binary) << content;
        return path(name);
    }
    std::string path(const std::string& name) {
        made.push_back(dir + name);
        return dir + name;
    }
    // A simulator with one card, given as the deck's card object, and its trace.
    std::unique_ptr<SimRunner> start(const std::string& card, const std::string& deck_name = "deck.json") {
        const std::string deck = file(deck_name, "{\"cards\": [" + card + "]}");
        return std::unique_ptr<SimRunner>(new SimRunner({"--deck", deck, "--trace", path(deck_name + ".trace")}));
    }
    std::vector<std::string> frames_sent(const std::string& deck_name = "deck.json") {
        std::vector<std::string> frames;
        for (const std::string& line : lines_of(file_text(dir + deck_name + ".trace"))) {
            const size_t at = line.find(" PC->RD ");
            if (at != std::string::npos) frames.push_back(line.substr(at + 8));
        }
        return frames;
    }
};

TEST_F(ClassicFiles, EveryLayoutInEveryFormSurvivesDumpRestoreAndDumpAgain) {
    for (ClassicSize size : {CLASSIC_MINI, CLASSIC_1K, CLASSIC_2K, CLASSIC_4K}) {
        const ClassicLayout& layout = classic_layout(size);
        const std::string source = file(std::string("source-") + layout.name + ".mfd", classic_write_mfd(source_image(layout)));
        for (ClassicDumpFormat format : {DUMP_FORMAT_MFD, DUMP_FORMAT_EML, DUMP_FORMAT_JSON}) {
            SCOPED_TRACE(std::string(layout.name) + extension(format));
            const std::string first = path(std::string("first-") + layout.name + extension(format));
            const std::string second = path(std::string("second-") + layout.name + extension(format));
            {
                auto sim = start("{\"type\": \"A\", \"dump\": \"" + source + "\"}");
                ASSERT_FALSE(sim->path.empty());
                const ToolRun r = run_tool({"-p", sim->path, "-b", "115200", "dump", "--key", "FFFFFFFFFFFF", "--out", first});
                ASSERT_EQ(0, r.status) << r.out << r.err;
                EXPECT_EQ("", r.err);
            }
            char sak[3];
            snprintf(sak, sizeof sak, "%02X", layout.sak);
            // Another card with the same UID, keys and layout, but other data.
            auto sim = start(std::string(R"({"type": "A", "uid": "11 22 33 44", "sak": ")") + sak +
                             R"(", "mifare": {"key_a": "FF FF FF FF FF FF", "key_b": "B0 B1 B2 B3 B4 B5",
                                "blocks": {"1": "EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE"}}})");
            ASSERT_FALSE(sim->path.empty());
            const ToolRun restore = run_tool({"-p", sim->path, "-b", "115200", "restore", first});
            ASSERT_EQ(0, restore.status) << restore.out << restore.err;
            const int data_blocks = layout.blocks - layout.sectors - 1;
            EXPECT_EQ("RESTORE  " + std::to_string(data_blocks) + " blocks written and read back, " +
                          std::to_string(layout.sectors + 1) + " skipped, 0 refused, 0 differ",
                      lines_of(restore.out).back());
            const ToolRun again = run_tool({"-p", sim->path, "-b", "115200", "dump", "--key", "FFFFFFFFFFFF", "--out", second});
            ASSERT_EQ(0, again.status) << again.out << again.err;
            const std::string a = file_text(first), b = file_text(second);
            EXPECT_FALSE(a.empty());
            EXPECT_TRUE(a == b) << "the dumps differ";
            // The image holds the source, key A of every trailer the key that opened it.
            ClassicDump back;
            std::string error;
            ASSERT_TRUE(classic_read_dump(format, b, &back, &error)) << error;
            EXPECT_EQ(source_image(layout).blocks, back.blocks);
        }
    }
}

TEST_F(ClassicFiles, ValueBlocksAreShownDecoded) {
    // Block 5: the value 1234 (D2 04 00 00), its complement, again, address 05 four times.
    auto sim = start(R"({"type": "A", "uid": "11 22 33 44", "mifare": {"key_a": "FF FF FF FF FF FF",
        "blocks": {"5": "D2 04 00 00 2D FB FF FF D2 04 00 00 05 FA 05 FA",
                   "6": "D2 04 00 00 2D FB FF FF D3 04 00 00 05 FA 05 FA"}}})");
    ASSERT_FALSE(sim->path.empty());
    ToolRun r = run_tool({"-p", sim->path, "dump", "--key", "FFFFFFFFFFFF", "--sectors", "2"});
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\n  05  D2 04 00 00 2D FB FF FF D2 04 00 00 05 FA 05 FA  value 1234, address 05\n")) << r.out;
    // A block whose copies differ is no value block.
    EXPECT_NE(std::string::npos, r.out.find("\n  06  D2 04 00 00 2D FB FF FF D3 04 00 00 05 FA 05 FA\n")) << r.out;
    r = run_tool({"-p", sim->path, "--json", "dump", "--key", "FFFFFFFFFFFF", "--sectors", "2"});
    EXPECT_NE(std::string::npos, r.out.find(",\"values\":{\"5\":{\"value\":1234,\"address\":5}}}")) << r.out;
}

TEST_F(ClassicFiles, ATrailerThatWouldLockTheSectorIsRefusedBeforeAnythingIsSent) {
    auto sim = start(R"({"type": "A", "uid": "11 22 33 44", "mifare": {"key_a": "FF FF FF FF FF FF"}})");
    ASSERT_FALSE(sim->path.empty());
    // Access bits FF 07 81: the inverted copy of C3 differs.
    ToolRun r = run_tool({"-p", sim->path, "write", "7", "FFFFFFFFFFFFFF078169FFFFFFFFFFFF"});
    EXPECT_EQ(2, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("block 7 is a sector trailer and DATA its access bits do not check")) << r.err;
    // Bits that check but fix the access bits for good (trailer condition 000).
    r = run_tool({"-p", sim->path, "write", "7", "FFFFFFFFFFFFFF0F0069FFFFFFFFFFFF"});
    EXPECT_EQ(2, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("leave the sector's keys or access bits unwritable")) << r.err;
    EXPECT_TRUE(frames_sent().empty());

    // In a restore the bad trailer is refused and never sent; the rest is written.
    ClassicDump dump = source_image(classic_layout(CLASSIC_1K));
    dump.blocks[7][8] = 0x81;
    const std::string bad = file("bad.mfd", classic_write_mfd(dump));
    r = run_tool({"-p", sim->path, "restore", bad, "--trailers"});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("RESTORE  block 7 refused: its access bits do not check")) << r.out;
    EXPECT_EQ("RESTORE  62 blocks written and read back, 1 skipped, 1 refused, 0 differ", lines_of(r.out).back()) << r.out;
    for (const std::string& frame : frames_sent()) EXPECT_NE(0u, frame.find("02 12 28 07")) << "block 7 was written";
}

TEST_F(ClassicFiles, ADumpOfAnotherLayoutOrCardIsRefusedWithoutForce) {
    const std::string one_k = file("1k.mfd", classic_write_mfd(source_image(classic_layout(CLASSIC_1K))));
    auto sim = start(R"({"type": "A", "uid": "11 22 33 44", "sak": "18", "mifare": {"key_a": "FF FF FF FF FF FF"}})");
    ASSERT_FALSE(sim->path.empty());
    ToolRun r = run_tool({"-p", sim->path, "restore", one_k});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("RESTORE  refused: " + one_k + " holds a MIFARE Classic 1K (64 blocks); the card "
                                            "11 22 33 44 is a 4K (SAK 18, 256 blocks)")) << r.out;
    for (const std::string& frame : frames_sent()) EXPECT_NE(0u, frame.find("02 12 28")) << "a block was written";
    // Another card's dump of the right size.
    ClassicDump other = source_image(classic_layout(CLASSIC_4K));
    other.blocks[0][0] = 0x99;
    other.blocks[0][4] ^= 0x99 ^ 0x11;  // its BCC
    const std::string theirs = file("other.mfd", classic_write_mfd(other));
    r = run_tool({"-p", sim->path, "restore", theirs});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("is of the card 99 22 33 44, not of this card 11 22 33 44")) << r.out;
    for (const std::string& frame : frames_sent()) EXPECT_NE(0u, frame.find("02 12 28")) << "a block was written";
}

TEST_F(ClassicFiles, RestoreOpensEachSectorWithTheFilesKeyOrOneOfTheList) {
    // An image another tool wrote as the card read: key A as zeros in every trailer.
    ClassicDump dump = source_image(classic_layout(CLASSIC_MINI));
    for (int s = 0; s < 5; ++s) memset(dump.blocks[classic_trailer_block(s)].data(), 0, 6);
    const std::string image = file("zeros.mfd", classic_write_mfd(dump));
    auto sim = start(R"({"type": "A", "uid": "11 22 33 44", "sak": "09", "mifare": {"key_a": "A0 A1 A2 A3 A4 A5"}})");
    ASSERT_FALSE(sim->path.empty());
    ToolRun r = run_tool({"-p", sim->path, "restore", image});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("RESTORE  sector 0 not written: no key opens sector 0")) << r.out;
    EXPECT_EQ("RESTORE  0 blocks written and read back, 6 skipped, 14 refused, 0 differ", lines_of(r.out).back());
    const std::string keys = file("keys.txt", "FFFFFFFFFFFF\nA0A1A2A3A4A5\n");
    r = run_tool({"-p", sim->path, "restore", image, "--keys", keys});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("RESTORE  14 blocks written and read back, 6 skipped, 0 refused, 0 differ", lines_of(r.out).back());
    r = run_tool({"-p", sim->path, "dump", "--key", "A0A1A2A3A4A5"});
    EXPECT_NE(std::string::npos, r.out.find("\n  01  " + [&] {
        std::string hex;
        for (int i = 0; i < 16; ++i) {
            char b[4];
            snprintf(b, sizeof b, "%s%02X", i ? " " : "", dump.blocks[1][i]);
            hex += b;
        }
        return hex;
    }() + "\n")) << r.out;
}

// A module that answers 00 to every write and keeps nothing: the read back tells.
TEST_F(ClassicFiles, ABlockThatReadsBackOtherwiseFailsTheRestore) {
    const ClassicDump dump = source_image(classic_layout(CLASSIC_MINI));
    const std::string image = file("mini.mfd", classic_write_mfd(dump));
    const std::string deck = file("deck.json", R"({"cards": [{"type": "A", "uid": "11 22 33 44", "sak": "09",
        "mifare": {"key_a": "FF FF FF FF FF FF", "key_b": "B0 B1 B2 B3 B4 B5"}}]})");
    SimRunner sim({"--deck", deck, "--quirk", "write-ignored"});
    ASSERT_FALSE(sim.path.empty());
    const ToolRun r = run_tool({"-p", sim.path, "restore", image});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("RESTORE  block 1 differs: wrote 04 15 26 37")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(", reads back 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n")) << r.out;
    EXPECT_EQ("RESTORE  0 blocks written and read back, 6 skipped, 0 refused, 14 differ", lines_of(r.out).back());
}

TEST_F(ClassicFiles, KeysAreFoundAtTheEndOfAListEachTriedOncePerSector) {
    std::string list = "# shared list\n";
    for (int i = 0; i < 20; ++i) {
        char key[16];
        snprintf(key, sizeof key, "%012X\n", 0x100000 + i);
        list += key;
    }
    list += "\nA0A1A2A3A4A5  # the card's\n";
    const std::string keys = file("keys.txt", list);
    auto sim = start(R"({"type": "A", "uid": "11 22 33 44", "sak": "09", "mifare": {"key_a": "A0 A1 A2 A3 A4 A5"}})");
    ASSERT_FALSE(sim->path.empty());
    const ToolRun r = run_tool({"-p", sim->path, "keys", "--keys", keys});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(7u, lines.size()) << r.out;
    for (int s = 0; s < 5; ++s) {
        char want[64];
        snprintf(want, sizeof want, "sector %2d  key A A0 A1 A2 A3 A4 A5 (key 21 of the list)", s);
        EXPECT_EQ(want, lines[1 + s]);
    }
    EXPECT_EQ(0u, lines[6].find("KEYS  5 of 5 sectors opened; 105 keys tried in ")) << lines[6];
    // Each key once per sector, and the card woken (REQA, SELECT) after each refusal.
    int auths = 0, reqa = 0;
    for (const std::string& frame : frames_sent()) {
        auths += frame.compare(0, 8, "02 0D 26") == 0;
        reqa += frame.compare(0, 11, "02 01 21 DD") == 0;
    }
    EXPECT_EQ(5 * 21, auths);
    EXPECT_EQ(5 * 20, reqa) << r.out;
    // A list with no right key: every sector named, exit 1.
    const std::string wrong = file("wrong.txt", "FFFFFFFFFFFF\n");
    const ToolRun none = run_tool({"-p", sim->path, "keys", "--keys", wrong, "--sectors", "2"});
    EXPECT_EQ(1, none.status);
    EXPECT_NE(std::string::npos, none.out.find("sector  1  no key of the list")) << none.out;
}

// The key search's progress line goes to standard error on a terminal, and to no pipe.
TEST_F(ClassicFiles, TheKeySearchShowsItsProgressOnATerminalOnly) {
    std::string list;
    for (int i = 0; i < 40; ++i) list += "0000000000" + std::to_string(10 + i) + "\n";
    const std::string keys = file("keys.txt", list + "A0A1A2A3A4A5\n");
    auto sim = start(R"({"type": "A", "uid": "11 22 33 44", "mifare": {"key_a": "A0 A1 A2 A3 A4 A5"}})");
    ASSERT_FALSE(sim->path.empty());
    const std::vector<std::string> args = {"-p", sim->path, "keys", "--keys", keys, "--sectors", "2"};
    const ToolRun piped = run_tool(args);
    EXPECT_EQ(0, piped.status) << piped.out;
    EXPECT_EQ("", piped.err);
    int master, slave;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(open("/dev/null", O_WRONLY), 1);
        dup2(slave, 2);
        std::vector<char*> argv{(char*)VMR410_PATH};
        for (const std::string& a : args) argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        execv(VMR410_PATH, argv.data());
        _exit(127);
    }
    close(slave);
    std::string terminal;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) terminal.append(buffer, (size_t)n);
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, terminal.find("\rsector 1 of 2: key 1 of 41")) << terminal;
    EXPECT_NE(std::string::npos, terminal.find("\rsector 2 of 2: key 41 of 41")) << terminal;
}

TEST_F(ClassicFiles, DumpOutListsUnreadBlocksAndKeepsAnExistingFile) {
    // Sector 1's block 5 is read with key B only.
    auto sim = start(R"({"type": "A", "uid": "11 22 33 44", "mifare": {"key_a": "FF FF FF FF FF FF",
        "sectors": {"1": {"access": "FD 25 A0 69"}}, "blocks": {"6": "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"}}})");
    ASSERT_FALSE(sim->path.empty());
    const std::string out = path("card.mfd");
    ToolRun r = run_tool({"-p", sim->path, "dump", "--keys", file("k.txt", "000000000000\nFFFFFFFFFFFF\n"), "--out", out});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("vmr410: dump: 1 block not read, written as zeros to " + out + ": 5")) << r.err;
    const std::string image = file_text(out);
    ASSERT_EQ(1024u, image.size());
    EXPECT_EQ(std::string(16, '\0'), image.substr(5 * 16, 16));
    EXPECT_EQ(std::string("\x00\x01\x02\x03", 4), image.substr(6 * 16, 4));
    // Key A of each trailer is the key that opened the sector, not the zeros it reads as.
    EXPECT_EQ(std::string(6, '\xFF') + "\xFD\x25\xA0\x69", image.substr(7 * 16, 10));
    r = run_tool({"-p", sim->path, "dump", "--out", out});
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find(out + " exists; --force overwrites it")) << r.err;
    EXPECT_EQ(image, file_text(out));
    EXPECT_EQ(2, run_tool({"-p", sim->path, "dump", "--out", path("card.txt")}).status);
    r = run_tool({"-p", sim->path, "dump", "--key", "FFFFFFFFFFFF", "--out", out, "--force", "--sectors", "1"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("60 blocks not read, written as zeros to " + out + ": 4-63")) << r.err;
}

}  // namespace
