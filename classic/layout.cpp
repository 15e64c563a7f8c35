#include "classic/layout.h"

#include <cctype>
#include <cstring>

static const ClassicLayout LAYOUTS[] = {
    {CLASSIC_MINI, "Mini", 0x09, 5, 20},
    {CLASSIC_1K, "1K", 0x08, 16, 64},
    {CLASSIC_2K, "2K", 0x19, 32, 128},
    {CLASSIC_4K, "4K", 0x18, 40, 256},
};

const ClassicLayout& classic_layout(ClassicSize size) { return LAYOUTS[size]; }

const ClassicLayout* classic_layout_by_sak(uint8_t sak) {
    const uint8_t memory = sak & (uint8_t)~0x20;
    for (const ClassicLayout& layout : LAYOUTS)
        if (layout.sak == memory) return &layout;
    return nullptr;
}

const ClassicLayout* classic_layout_by_blocks(int blocks) {
    for (const ClassicLayout& layout : LAYOUTS)
        if (layout.blocks == blocks) return &layout;
    return nullptr;
}

const ClassicLayout* classic_layout_by_name(const char* name) {
    for (const ClassicLayout& layout : LAYOUTS) {
        size_t i = 0;
        while (name[i] && layout.name[i] && tolower((unsigned char)name[i]) == tolower((unsigned char)layout.name[i])) ++i;
        if (!name[i] && !layout.name[i]) return &layout;
    }
    return nullptr;
}

int classic_sector_of(int block) { return block < 128 ? block / 4 : 32 + (block - 128) / 16; }
int classic_first_block(int sector) { return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16; }
int classic_blocks_in_sector(int sector) { return sector < 32 ? 4 : 16; }
int classic_trailer_block(int sector) { return classic_first_block(sector) + classic_blocks_in_sector(sector) - 1; }
bool classic_is_trailer(int block) { return classic_trailer_block(classic_sector_of(block)) == block; }

int classic_access_group(int block) {
    const int sector = classic_sector_of(block);
    const int i = block - classic_first_block(sector);
    if (classic_blocks_in_sector(sector) == 4) return i;
    return i == 15 ? 3 : i / 5;
}
