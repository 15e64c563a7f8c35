/*
 * Checks that card dumps survive being written and read as raw bytes, hex lines and JSON, and that
 * key lists parse. One helper builds a dump in memory; the round trip writes it, reads it back and
 * writes it again in each form, while the other dump tests compare JSON text or feed hand-made
 * content to the readers. A reader reports success as a bool and hands its result and error text
 * back through pointers, so the tests assert success before they look into a result.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "classic/dump_file.h"
#include "classic/key_list.h"

namespace {

// A dump of the layout whose every block differs from every other, with a 4-byte UID and
// its BCC in block 0 and transport trailers.
ClassicDump patterned(const ClassicLayout& layout) {
    ClassicDump dump;
    // The dump keeps a pointer, not a copy, so the layout passed in must outlive it; the entries
    // that classic_layout returns by reference do.
    dump.layout = &layout;
    dump.blocks.resize(layout.blocks);
    // 7 is odd, so b * 7 modulo 256 differs for each of up to 256 blocks, and a reader that swaps
    // or repeats blocks is caught. The UID and the trailers overwrite some of these bytes below,
    // but bytes 10 to 15 keep the pattern in every block.
    for (int b = 0; b < layout.blocks; ++b)
        for (int i = 0; i < 16; ++i) dump.blocks[b][i] = (uint8_t)(b * 7 + i * 13 + layout.blocks);
    const uint8_t uid[4] = {0xDE, 0xAD, 0x4B, 0x1D};
    memcpy(dump.blocks[0].data(), uid, 4);
    // The BCC is the XOR of the four UID bytes: DE ^ AD = 73, ^ 4B = 38, ^ 1D = 25.
    dump.blocks[0][4] = uid[0] ^ uid[1] ^ uid[2] ^ uid[3];
    for (int s = 0; s < layout.sectors; ++s) {
        uint8_t* t = dump.blocks[classic_trailer_block(s)].data();
        const uint8_t transport[4] = {0xFF, 0x07, 0x80, 0x69};
        // Bytes 6 to 9 hold the access bits and the general purpose byte. The keys on both sides
        // of them, bytes 0 to 5 and 10 to 15, stay patterned.
        memcpy(t + 6, transport, 4);
    }
    return dump;
}

const ClassicSize SIZES[] = {CLASSIC_MINI, CLASSIC_1K, CLASSIC_2K, CLASSIC_4K};

TEST(ClassicDumpFile, EveryLayoutRoundTripsThroughEachForm) {
    for (ClassicSize size : SIZES) {
        const ClassicLayout& layout = classic_layout(size);
        for (ClassicDumpFormat format : {DUMP_FORMAT_MFD, DUMP_FORMAT_EML, DUMP_FORMAT_JSON}) {
            SCOPED_TRACE(std::string(layout.name) + " form " + std::to_string(format));
            ClassicDump dump = patterned(layout);
            dump.has_sak = true;
            dump.sak = layout.sak;
            dump.has_atqa = true;
            // Only the first ATQA byte is set here; the check below expects the second to come
            // back as 0.
            dump.atqa[0] = size == CLASSIC_4K ? 0x02 : 0x04;
            const std::string written = classic_write_dump(format, dump);
            ClassicDump back;
            std::string error;
            ASSERT_TRUE(classic_read_dump(format, written, &back, &error)) << error;
            // Compares addresses: the reader has to find the same shared layout entry, not an
            // equal copy.
            EXPECT_EQ(&layout, back.layout);
            EXPECT_EQ(dump.blocks, back.blocks);
            std::vector<uint8_t> uid;
            ASSERT_TRUE(classic_dump_uid(back, &uid));
            EXPECT_EQ(std::vector<uint8_t>({0xDE, 0xAD, 0x4B, 0x1D}), uid);
            // Raw form is 16 bytes a block, so a Mini of 20 blocks gives 320 bytes. The hex form
            // is 32 digits and a line end, 33 a block, or 660.
            if (format == DUMP_FORMAT_MFD) { EXPECT_EQ((size_t)layout.blocks * 16, written.size()); }
            if (format == DUMP_FORMAT_EML) { EXPECT_EQ((size_t)layout.blocks * 33, written.size()); }
            if (format == DUMP_FORMAT_JSON) {
                EXPECT_TRUE(back.has_sak && back.sak == layout.sak);
                EXPECT_TRUE(back.has_atqa && back.atqa[0] == dump.atqa[0] && back.atqa[1] == 0);
                // The dump went out with no keys set, yet comes back with one entry a sector
                // holding both keys. So the second write below starts from a dump with keys filled
                // in and must still give the same text.
                ASSERT_EQ((size_t)layout.sectors, back.keys.size());
                EXPECT_TRUE(back.keys.back().has_a && back.keys.back().has_b);
            }
            // Written again, the same text.
            EXPECT_EQ(written, classic_write_dump(format, back));
        }
    }
}

TEST(ClassicDumpFile, TheJsonFormIsTheProxmarkLayout) {
    ClassicDump dump = patterned(classic_layout(CLASSIC_MINI));
    dump.has_sak = true;
    dump.sak = 0x09;
    // One entry for each of the Mini's five sectors. Sector 2's trailer is block 11, whose
    // patterned key A starts 61 6E, so the A0A1A2A3A4A5 expected below can only come from this
    // entry.
    dump.keys.resize(5);
    dump.keys[2].has_a = true;
    dump.keys[2].a = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    const std::string json = classic_write_json(dump);
    EXPECT_NE(std::string::npos, json.find("\"Card\": {\n    \"UID\": \"DEAD4B1D\",\n    \"SAK\": \"09\"")) << json;
    EXPECT_NE(std::string::npos, json.find("\"19\": \"")) << json;
    EXPECT_NE(std::string::npos, json.find("\"KeyA\": \"A0A1A2A3A4A5\"")) << json;
    EXPECT_NE(std::string::npos, json.find("\"AccessConditions\": \"FF078069\"")) << json;
    EXPECT_NE(std::string::npos, json.find("\"block3\": \"key A write A, access bits read/write A, key B read/write A\""));
    // Another tool's file: hex in lower case, blocks in any order, no SectorKeys.
    const std::string other = R"({"Created": "x", "FileType": "mfcard", "Card": {"UID": "01020304", "SAK": "08"},
        "blocks": {)" + [] {
        std::string b;
        // Counts down from 63, so block 0 comes last and is the one without a comma after it.
        for (int i = 63; i >= 0; --i) b += "\"" + std::to_string(i) + "\": \"000102030405060708090a0b0c0d0e0f\"" + (i ? "," : "");
        return b;
    }() + "}}";
    ClassicDump back;
    std::string error;
    ASSERT_TRUE(classic_read_json(other, &back, &error)) << error;
    EXPECT_STREQ("1K", back.layout->name);
    // Block 0 starts 00 01 02 03 in this file, so 01 02 03 04 shows that the UID was taken from
    // the Card object.
    EXPECT_EQ(std::vector<uint8_t>({1, 2, 3, 4}), back.uid);
    EXPECT_EQ(0x0F, back.blocks[63][15]);
}

TEST(ClassicDumpFile, FilesThatAreNoDumpAreRefusedWithWhy) {
    // The why text is a fragment that must appear somewhere in the error. Two raw cases show the
    // order of the checks: 1000 bytes is 62 blocks and 8 bytes over, refused as not whole, while
    // 1040 bytes is 65 whole blocks and fails only for want of a layout.
    struct Case {
        ClassicDumpFormat format;
        std::string content;
        const char* why;
    } cases[] = {
        {DUMP_FORMAT_MFD, std::string(1000, 'x'), "1000 bytes: not whole blocks of 16"},
        {DUMP_FORMAT_MFD, std::string(1040, 'x'), "65 blocks: no MIFARE Classic layout"},
        {DUMP_FORMAT_MFD, "", "0 blocks"},
        {DUMP_FORMAT_EML, "00112233445566778899AABBCCDDEEFF\n0011\n", "line 2: '0011' is not a block"},
        {DUMP_FORMAT_EML, "00112233445566778899AABBCCDDEEFG\n", "line 1:"},
        {DUMP_FORMAT_EML, "00112233445566778899AABBCCDDEEFF\n", "1 blocks: no MIFARE Classic layout"},
        {DUMP_FORMAT_JSON, "[1]", "expected an object"},
        {DUMP_FORMAT_JSON, "{\"blocks\": 3}", "blocks: expected an object"},
        {DUMP_FORMAT_JSON, "{", "not valid JSON"},
        {DUMP_FORMAT_JSON, "{\"Card\": {\"UID\": \"0102\"}, \"blocks\": {}}", "Card.UID: expected 4, 7 or 10 bytes"},
        {DUMP_FORMAT_NONE, "", "not a dump file name"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so an error left by one case cannot satisfy the next.
        ClassicDump dump;
        std::string error;
        EXPECT_FALSE(classic_read_dump(c.format, c.content, &dump, &error)) << c.why;
        EXPECT_NE(std::string::npos, error.find(c.why)) << error;
    }
    // A SAK that names another size than the blocks given, a block past the end, a block twice.
    std::string blocks;
    for (int i = 0; i < 64; ++i) blocks += std::string(i ? "," : "") + "\"" + std::to_string(i) + "\": \"" + std::string(32, '0') + "\"";
    ClassicDump dump;
    std::string error;
    EXPECT_FALSE(classic_read_json("{\"Card\": {\"SAK\": \"18\"}, \"blocks\": {" + blocks + "}}", &dump, &error));
    EXPECT_NE(std::string::npos, error.find("Card.SAK 18 names a 4K card, but 64 blocks are given")) << error;
    std::string past = blocks;
    // Renames the last block's key, so there are still 64 entries and the size is still 1K; only
    // the number 64 lies outside it. The search includes the quotes and the data is all zeros, so
    // it can match nothing but that key.
    past.replace(past.find("\"63\""), 4, "\"64\"");
    EXPECT_FALSE(classic_read_json("{\"blocks\": {" + past + "}}", &dump, &error));
    EXPECT_NE(std::string::npos, error.find("blocks.64: no such block (0 to 63)")) << error;
}

TEST(ClassicDumpFile, TheFormFollowsTheExtension) {
    EXPECT_EQ(DUMP_FORMAT_MFD, classic_dump_format_of("card.mfd"));
    // The case of the extension does not matter, and a dot in a directory name is not taken for
    // one: dir.json/card below has no form.
    EXPECT_EQ(DUMP_FORMAT_MFD, classic_dump_format_of("dir.x/CARD.BIN"));
    EXPECT_EQ(DUMP_FORMAT_EML, classic_dump_format_of("a.eml"));
    EXPECT_EQ(DUMP_FORMAT_JSON, classic_dump_format_of("a.Json"));
    EXPECT_EQ(DUMP_FORMAT_NONE, classic_dump_format_of("dir.json/card"));
    EXPECT_EQ(DUMP_FORMAT_NONE, classic_dump_format_of("card.txt"));
}

TEST(ClassicKeyList, KeysAsListsAreSharedEachOnce) {
    const std::string text =
        "# defaults\n"
        "FFFFFFFFFFFF\n"
        "\n"
        "a0a1a2a3a4a5   # MAD key\r\n"
        "  d3f7d3f7d3f7\n"
        "ffffffffffff\n"  // again
        "#\n"
        "000000000000";  // no line end
    std::vector<ClassicKey> keys;
    std::string error;
    // Eight lines give four keys, in the order of their first appearance. The lower case repeat of
    // the first key is dropped, since keys are compared as bytes and not as text.
    ASSERT_TRUE(classic_read_key_list(text, &keys, &error)) << error;
    ASSERT_EQ(4u, keys.size());
    EXPECT_EQ((ClassicKey{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), keys[0]);
    EXPECT_EQ((ClassicKey{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}), keys[1]);
    EXPECT_EQ((ClassicKey{0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7}), keys[2]);
    EXPECT_EQ((ClassicKey{0, 0, 0, 0, 0, 0}), keys[3]);
    // A key one byte short, one a byte long and one that is not hex. Each follows a good line, so
    // the error must start with the number of the bad line, counted from 1.
    for (const char* bad : {"FFFFFFFFFFFF\nFFFFFFFFFF\n", "FFFFFFFFFFFF\nFFFFFFFFFFFFFF\n", "FFFFFFFFFFFF\nGGGGGGGGGGGG\n"}) {
        EXPECT_FALSE(classic_read_key_list(bad, &keys, &error)) << bad;
        EXPECT_EQ(0u, error.find("line 2: ")) << error;
    }
    // Empty text is a valid list of no keys. The vector has been through the reads above, so the
    // reader must not leave earlier keys in it.
    EXPECT_TRUE(classic_read_key_list("", &keys, &error));
    EXPECT_TRUE(keys.empty());
}

}  // namespace
