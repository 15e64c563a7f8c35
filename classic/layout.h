// MIFARE Classic memory layouts, known by the SAK: Mini (5 sectors), 1K (16), 2K (32) and
// 4K (32 sectors of 4 blocks, then 8 of 16). Blocks are 16 bytes; the last block of each
// sector is its trailer (key A, access bits, key B).
#pragma once

#include <cstdint>

enum ClassicSize { CLASSIC_MINI, CLASSIC_1K, CLASSIC_2K, CLASSIC_4K };

enum {
    CLASSIC_BLOCK_SIZE = 16,
    CLASSIC_KEY_SIZE = 6,
    CLASSIC_MAX_BLOCKS = 256,
    CLASSIC_MAX_SECTORS = 40,
};

struct ClassicLayout {
    ClassicSize size;
    const char* name;  // "1K"
    uint8_t sak;       // the SAK such a card answers without ISO/IEC 14443-4
    int sectors;
    int blocks;
};

const ClassicLayout& classic_layout(ClassicSize size);
// The layout a SAK names (bit 20, ISO/IEC 14443-4, aside: 28 is a 1K, 38 a 4K), or nullptr.
const ClassicLayout* classic_layout_by_sak(uint8_t sak);
// The layout of an image of this many blocks, or nullptr.
const ClassicLayout* classic_layout_by_blocks(int blocks);
// "mini", "1k", "2k", "4k" (any case), or nullptr.
const ClassicLayout* classic_layout_by_name(const char* name);

// The geometry is the same on every size; only the count of blocks differs. Blocks 0 to
// 127 are in sectors of 4, blocks 128 to 255 in sectors of 16.
int classic_sector_of(int block);
int classic_first_block(int sector);
int classic_blocks_in_sector(int sector);
int classic_trailer_block(int sector);
bool classic_is_trailer(int block);
// Which of the trailer's four access groups rules the block: 0 to 2 data, 3 the trailer.
// In a 16-block sector each data group holds five blocks.
int classic_access_group(int block);
