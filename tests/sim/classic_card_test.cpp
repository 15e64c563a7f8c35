// Cards of every MIFARE Classic size, and cards whose memory comes from a dump file named
// by the deck: each answers the reads of its own layout with what the file holds.
#include <unistd.h>

#include <fstream>

#include "classic/dump_file.h"
#include "sim/mifare.h"
#include "sim_test_support.h"

namespace {

const Bytes UID = {0x11, 0x22, 0x33, 0x44};
const Bytes FF_KEY(6, 0xFF);

// Activates the deck's first card (halting it first, so that WUPA wakes it whatever it
// was in), authenticates block with key, reads it.
Answer read_block(Field& field, uint8_t block, const Bytes& key = FF_KEY) {
    // The answers to HLTA and WUPA go unchecked, since HLTA may find no active card to halt.
    // SELECT's status is the first one that shows the card was reached.
    run(field, CMD_HLTA);
    run(field, CMD_WUPA);
    Answer select = run(field, CMD_SELECT);
    EXPECT_EQ(ST_OK, select.status);
    Answer auth = run(field, CMD_MF_AUTH, auth_data(key, block, id_of(field.cards[0])));
    // A refused authentication is returned in place of a read, so a caller sees its status, such
    // as ST_AUTH_FAILED for a wrong key.
    if (auth.status != ST_OK) return auth;
    return run(field, CMD_MF_READ, {block});
}

// Each card is given one data block, the last before its final trailer: SAK 09 has 20 blocks, so
// block 18 is filled and block 19 is the trailer.
TEST(ClassicCard, EachSizeByItsSakReachesItsLastBlockAndNoFurther) {
    struct Case {
        const char* sak;
        int blocks;
    } cases[] = {{"09", 20}, {"08", 64}, {"19", 128}, {"18", 256}, {"38", 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sak);
        const int last = c.blocks - 1;
        // For SAK 38 the inserted text closes the sak string and opens ats, whose closing quote is
        // the first character of the next piece.
        Field field = field_from_deck(std::string(R"({"cards": [{"type": "A", "uid": "11 22 33 44", "sak": ")") +
                                      c.sak + (std::string(c.sak) == "38" ? R"(", "ats": "02 00)" : "") +
                                      R"(", "mifare": {"key_a": "FF FF FF FF FF FF", "blocks": {")" +
                                      std::to_string(last - 1) + R"(": "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"}}}]})");
        // read_block indexes cards[0], so a deck that gave no card must stop the test here.
        ASSERT_EQ(1u, field.cards.size());
        Answer answer = read_block(field, (uint8_t)(last - 1));
        ASSERT_EQ(ST_OK, answer.status);
        EXPECT_EQ("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", hex(answer.data));
        // The trailer of the last sector is the last block: key A reads as zeros.
        answer = run(field, CMD_MF_READ, {(uint8_t)last});
        ASSERT_EQ(ST_OK, answer.status);
        EXPECT_EQ("00 00 00 00 00 00 FF 07 80 69 FF FF FF FF FF FF", hex(answer.data));
        // Block numbers are one byte: on a 256-block card the first number past the end would wrap
        // to 0, which is a real block.
        if (c.blocks < 256) {
            EXPECT_EQ(ST_BAD_PARAMETER, run(field, CMD_MF_AUTH, auth_data(FF_KEY, (uint8_t)c.blocks, UID)).status);
        }
    }
}

TEST(ClassicCard, AFourKSectorOfSixteenBlocksIsOneAuthentication) {
    Field field = field_from_deck(R"({"cards": [{"type": "A", "uid": "11 22 33 44", "sak": "18",
        "mifare": {"key_a": "FF FF FF FF FF FF", "sectors": {"39": {"key_a": "A0 A1 A2 A3 A4 A5"}}}}]})");
    // Block 240 lies in sector 32 + (240 - 128) / 16 = 39, whose own key replaces the card-wide
    // one. The loop below stays in that sector, so it reads 241 to 255 without authenticating
    // again.
    ASSERT_EQ(ST_OK, read_block(field, 240, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}).status);
    for (int block = 241; block < 256; ++block) EXPECT_EQ(ST_OK, run(field, CMD_MF_READ, {(uint8_t)block}).status) << block;
    EXPECT_EQ(ST_AUTH_FAILED, read_block(field, 255).status);  // FF... is not sector 39's key
}

// Each test gets its own directory, with the deck written beside the dumps. Decks name a dump by
// its bare file name, which is found from the deck's place and not from the working directory.
class DumpCard : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char name[] = "/tmp/vmr410-dumpcard-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        dir = name;
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so a test that writes a file under a new name
        // must add it here. Unlinking a name the test never wrote just fails and is ignored.
        for (const char* name : {"deck.json", "card.mfd", "card.eml", "card.json", "one.mfd"}) unlink((dir + "/" + name).c_str());
        rmdir(dir.c_str());
    }
    void write(const std::string& name, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the content is on file
        // before a loader opens it.
        std::ofstream(dir + "/" + name, std::ios::binary) << content;
    }
    bool load(const std::string& deck, Field* field, std::string* error) {
        write("deck.json", deck);
        return load_deck_file(dir + "/deck.json", &field->cards, error);
    }
};

// A 4K dump whose blocks all differ, key A of sector 39 A0..A5, the UID 11 22 33 44.
ClassicDump four_k_dump() {
    ClassicDump dump;
    dump.layout = &classic_layout(CLASSIC_4K);
    dump.blocks.resize(256);
    // Byte 0 of each block is its own number, which keeps the blocks distinct even where later
    // bytes wrap: block 250 ends in 265 - 256 = 09.
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 16; ++i) dump.blocks[b][i] = (uint8_t)(b + i);
    // The fifth byte is the XOR of the UID bytes, here 44. Bytes 8 to 15 of block 0 keep the fill
    // pattern.
    const uint8_t block0[8] = {0x11, 0x22, 0x33, 0x44, 0x11 ^ 0x22 ^ 0x33 ^ 0x44, 0x18, 0x02, 0x00};
    memcpy(dump.blocks[0].data(), block0, 8);
    // Trailers need real keys and access bits in place of the pattern, or read_block's default FF
    // key would not open the sectors.
    for (int s = 0; s < 40; ++s) {
        uint8_t* t = dump.blocks[classic_trailer_block(s)].data();
        const uint8_t trailer[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x80, 0x69,
                                     0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
        memcpy(t, trailer, 16);
    }
    const uint8_t key_39[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    // Block 255 is sector 39's trailer. Only key A changes, so B0 to B5 still read back as its key
    // B.
    memcpy(dump.blocks[255].data(), key_39, 6);
    return dump;
}

TEST_F(DumpCard, ACardLoadedFromEachFormAnswersWhatTheFileHolds) {
    for (ClassicDumpFormat format : {DUMP_FORMAT_MFD, DUMP_FORMAT_EML, DUMP_FORMAT_JSON}) {
        const char* name = format == DUMP_FORMAT_MFD ? "card.mfd" : format == DUMP_FORMAT_EML ? "card.eml" : "card.json";
        SCOPED_TRACE(name);
        ClassicDump dump = four_k_dump();
        // Only the JSON case sets these fields, so only there is the card's ATQA checked below.
        if (format == DUMP_FORMAT_JSON) {
            dump.has_sak = dump.has_atqa = true;
            dump.sak = 0x18;
            dump.atqa[0] = 0x02;
        }
        write(name, classic_write_dump(format, dump));
        Field field;
        std::string error;
        ASSERT_TRUE(load(std::string(R"({"cards": [{"type": "A", "dump": ")") + name + "\"}]}", &field, &error)) << error;
        const Card& card = field.cards[0];
        EXPECT_EQ(UID, id_of(card));
        EXPECT_EQ(0x18, card.sak);  // from the file's SAK, or from its size
        EXPECT_EQ(CLASSIC_4K, card.mf_size);
        if (format == DUMP_FORMAT_JSON) {
            EXPECT_EQ(0x02, card.atqa[0]);
        }
        // These are data blocks from both sector sizes: 1 and 4 in sectors 0 and 1, then 130, 200
        // and 238 in sectors 32, 36 and 38. Trailers are left out because key A reads as zeros and
        // would not match the dump.
        for (uint8_t block : {1, 4, 130, 200, 238}) {
            Answer answer = read_block(field, block);
            ASSERT_EQ(ST_OK, answer.status) << (int)block;
            EXPECT_EQ(Bytes(dump.blocks[block].begin(), dump.blocks[block].end()), answer.data) << (int)block;
        }
        Answer last = read_block(field, 255, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
        ASSERT_EQ(ST_OK, last.status);
        EXPECT_EQ("00 00 00 00 00 00 FF 07 80 69 B0 B1 B2 B3 B4 B5", hex(last.data));
    }
}

TEST_F(DumpCard, WhatTheDeckSaysMustAgreeWithTheFile) {
    ClassicDump dump = four_k_dump();
    write("card.mfd", classic_write_mfd(dump));
    // 1000 bytes are 62 blocks and 8 bytes over, so the length is refused.
    write("one.mfd", classic_write_mfd(dump).substr(0, 1000));
    struct Case {
        const char* card;
        const char* why;
    } cases[] = {
        {R"("dump": "card.mfd", "uid": "01 02 03 04")", "cards[0].uid: differs from the dump's UID 11 22 33 44"},
        {R"("dump": "card.mfd", "sak": "08")", "cards[0].sak: SAK 08 does not name the dump's layout, 4K (18)"},
        {R"("dump": "card.mfd", "mifare": {})", "cards[0].dump: give either mifare or dump"},
        {R"("dump": "none.mfd")", "cards[0].dump: "},
        {R"("dump": "one.mfd")", "1000 bytes: not whole blocks of 16"},
        {R"("dump": "card.txt")", "is not a dump file name"},
    };
    for (const Case& c : cases) {
        Field field;
        std::string error;
        EXPECT_FALSE(load(std::string(R"({"cards": [{"type": "A", )") + c.card + "}]}", &field, &error)) << c.card;
        // The expected text is only a part of the message, so the missing-file case checks just
        // the field that is blamed.
        EXPECT_NE(std::string::npos, error.find(c.why)) << error;
    }
    // A deck that is not a file names no files.
    Field field;
    std::string error;
    EXPECT_FALSE(load_deck(R"({"cards": [{"type": "A", "dump": "card.mfd"}]})", &field.cards, &error));
    EXPECT_NE(std::string::npos, error.find("only for a deck read from a file")) << error;
}

}  // namespace
