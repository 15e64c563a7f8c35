/*
 * Checks the arithmetic of MIFARE Classic memory: which sizes exist, how blocks fall into sectors,
 * how access bits are packed and how value blocks are coded. Expected numbers are written out by
 * hand or, for access bits, every combination is encoded and decoded again. The tests share no
 * state and can run in any order. Conditions are numbers from 0 to 7 with C1 as the highest bit
 * and C3 as the lowest, and group 3 is the sector's trailer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "classic/access_bits.h"
#include "classic/layout.h"
#include "classic/value_block.h"

namespace {

struct LayoutCase {
    uint8_t sak;
    const char* name;
    int sectors, blocks, last_trailer;
};

TEST(ClassicLayout, EachSizeIsKnownBySakAndItsLastTrailerEndsTheMemory) {
    const LayoutCase cases[] = {
        {0x09, "Mini", 5, 20, 19}, {0x08, "1K", 16, 64, 63}, {0x19, "2K", 32, 128, 127}, {0x18, "4K", 40, 256, 255}};
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ClassicLayout* layout = classic_layout_by_sak(c.sak);
        ASSERT_NE(nullptr, layout);
        EXPECT_STREQ(c.name, layout->name);
        EXPECT_EQ(c.sectors, layout->sectors);
        EXPECT_EQ(c.blocks, layout->blocks);
        // The three lookups must return the same pointer, since a layout is one shared entry that
        // other code may compare by address.
        EXPECT_EQ(layout, classic_layout_by_blocks(c.blocks));
        EXPECT_EQ(layout, classic_layout_by_name(c.name));
        EXPECT_EQ(c.last_trailer, classic_trailer_block(layout->sectors - 1));
        // Sectors of 4 blocks come first, then from sector 32 on sectors of 16: the 4K card has 32
        // * 4 + 8 * 16 = 256 blocks, so its last trailer is 255.
        EXPECT_EQ(c.blocks - 1, c.last_trailer);
        // The SAK's ISO/IEC 14443-4 bit does not change the memory.
        EXPECT_EQ(layout, classic_layout_by_sak(c.sak | 0x20));
    }
    EXPECT_EQ(nullptr, classic_layout_by_sak(0x00));
    EXPECT_EQ(nullptr, classic_layout_by_sak(0x10));  // MIFARE Plus 2K in SL2, not a Classic
    // The block count must match exactly; one block short of a 1K is not rounded up.
    EXPECT_EQ(nullptr, classic_layout_by_blocks(63));
}

TEST(ClassicLayout, BlocksAndSectorsOfTheTwoSectorSizes) {
    // Every block belongs to exactly the sector that starts at or before it and holds it.
    int expected_sector = 0;
    for (int block = 0; block < 256; ++block) {
        // The sector number moves on only after a trailer, so this walk checks classic_is_trailer
        // along with classic_sector_of. A missed or extra trailer shifts every later block.
        if (block > 0 && classic_is_trailer(block - 1)) ++expected_sector;
        ASSERT_EQ(expected_sector, classic_sector_of(block)) << block;
        const int first = classic_first_block(expected_sector);
        ASSERT_LE(first, block);
        ASSERT_LT(block, first + classic_blocks_in_sector(expected_sector));
    }
    EXPECT_EQ(39, expected_sector);
    EXPECT_EQ(127, classic_trailer_block(31));
    // The first 32 sectors take 32 * 4 = 128 blocks. Sector 39 is the eighth large one and starts
    // at 128 + 7 * 16 = 240.
    EXPECT_EQ(128, classic_first_block(32));
    EXPECT_EQ(143, classic_trailer_block(32));
    EXPECT_EQ(240, classic_first_block(39));
    EXPECT_FALSE(classic_is_trailer(131));  // 4 blocks into a sector of 16
    // Access groups: one per block in a sector of 4, five blocks each in a sector of 16.
    EXPECT_EQ(2, classic_access_group(6));
    EXPECT_EQ(3, classic_access_group(7));
    // In a large sector the group is the offset divided by 5: block 132 is offset 4, group 0; 133
    // is offset 5, group 1; 143 is offset 15, group 3, the trailer alone.
    EXPECT_EQ(0, classic_access_group(132));
    EXPECT_EQ(1, classic_access_group(133));
    EXPECT_EQ(2, classic_access_group(142));
    EXPECT_EQ(3, classic_access_group(143));
}

TEST(ClassicAccess, TheTransportBitsAndAKnownSectorDecode) {
    const uint8_t transport[3] = {0xFF, 0x07, 0x80};
    ASSERT_TRUE(classic_access_valid(transport));
    for (int g = 0; g < 3; ++g) EXPECT_EQ(0, classic_access_condition(transport, g));
    EXPECT_EQ(1, classic_access_condition(transport, 3));
    // Block 1 read with key B only: C1 C2 C3 = 1 0 1.
    const uint8_t b_only[3] = {0xFD, 0x25, 0xA0};
    ASSERT_TRUE(classic_access_valid(b_only));
    EXPECT_EQ(5, classic_access_condition(b_only, 1));
    EXPECT_STREQ("read B, no write", classic_data_access_words(5));
    EXPECT_EQ(1, classic_access_condition(b_only, 3));
}

TEST(ClassicAccess, EveryConditionSetRoundTripsAndAnyFlippedBitFailsTheCheck) {
    for (int all = 0; all < 8 * 8 * 8 * 8; ++all) {
        // Three bits of the counter for each group, 4096 sets in all. For example, 512 gives 0, 0,
        // 0, 1, the transport setting FF 07 80.
        const int conditions[4] = {all & 7, all >> 3 & 7, all >> 6 & 7, all >> 9 & 7};
        uint8_t access[3];
        classic_access_bytes(conditions, access);
        ASSERT_TRUE(classic_access_valid(access)) << all;
        for (int g = 0; g < 4; ++g) ASSERT_EQ(conditions[g], classic_access_condition(access, g)) << all;
        // The 12 condition bits are each stored twice, once inverted, which fills the 24 bits.
        // Flipping one breaks its pair, so no single flip can pass.
        for (int bit = 0; bit < 24; ++bit) {
            uint8_t flipped[3] = {access[0], access[1], access[2]};
            flipped[bit / 8] ^= (uint8_t)(1 << bit % 8);
            ASSERT_FALSE(classic_access_valid(flipped)) << all << " bit " << bit;
        }
    }
}

TEST(ClassicAccess, OnlyTrailersThatStayRewritableKeepWritable) {
    struct Case {
        uint8_t access[4];
        bool keeps;
    } cases[] = {
        {{0xFF, 0x07, 0x80, 0x69}, true},   // transport: 001, key A writes all
        {{0x7F, 0x07, 0x88, 0x69}, true},   // 011: key B writes all
        {{0xFF, 0x0F, 0x00, 0x69}, false},  // 000: the access bits can never change
        {{0xF7, 0x8F, 0x00, 0x69}, false},  // 100: key B writes the keys, nobody the access bits
        {{0xFF, 0x07, 0x81, 0x69}, false},  // does not check
    };
    for (const Case& c : cases) {
        uint8_t trailer[16] = {};
        memcpy(trailer + 6, c.access, 4);
        const bool valid = classic_access_valid(trailer + 6);
        const int condition = classic_access_condition(trailer + 6, 3);
        EXPECT_EQ(c.keeps, classic_trailer_keeps_writable(trailer)) << std::hex << (int)c.access[0] << " " << (int)c.access[1] << " " << (int)c.access[2];
        // Validity has to be tested as well as the condition: in the last case 81 spoils only
        // group 0's C2, and the trailer's own bits still read as condition 1.
        EXPECT_EQ(valid && (condition == 1 || condition == 3), c.keeps);
        // The fault text is empty exactly when the trailer stays rewritable, so the two functions
        // must agree.
        EXPECT_EQ(c.keeps, *classic_trailer_fault(trailer) == 0);
    }
}

TEST(ClassicValue, ValueBlocksDecodeAndBrokenCopiesDoNot) {
    // A value block holds the number three times, low byte first, the middle copy inverted, then
    // the address four times, the second and fourth inverted. 10000 is 0x2710, so it is stored as
    // 10 27 00 00 and inverted as EF D8 FF FF. An all-zero block fails because the inverse of 0 is
    // not 0.
    struct Case {
        uint8_t block[16];
        bool is_value;
        int32_t value;
        uint8_t address;
    } cases[] = {
        {{0x01, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0x04, 0xFB, 0x04, 0xFB}, true, 1, 4},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF}, true, -1, 0},
        {{0x10, 0x27, 0, 0, 0xEF, 0xD8, 0xFF, 0xFF, 0x10, 0x27, 0, 0, 0x09, 0xF6, 0x09, 0xF6}, true, 10000, 9},
        {{0x01, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0x04, 0xFB, 0x04, 0xFB}, false, 0, 0},  // copies differ
        {{0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0x04, 0xFB, 0x04, 0xFB}, false, 0, 0},  // complement off
        {{0x01, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0x04, 0xFB, 0x05, 0xFB}, false, 0, 0},  // address copies
        {{}, false, 0, 0},  // an empty block is no value
    };
    for (const Case& c : cases) {
        ClassicValue v{};
        ASSERT_EQ(c.is_value, classic_value_decode(c.block, &v)) << c.value;
        if (!c.is_value) continue;
        EXPECT_EQ(c.value, v.value);
        EXPECT_EQ(c.address, v.address);
        uint8_t again[16];
        classic_value_encode(v, again);
        // Value and address determine all 16 bytes, so encoding must give back the identical
        // block.
        EXPECT_EQ(0, memcmp(c.block, again, 16));
    }
}

}  // namespace
