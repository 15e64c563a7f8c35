// What a restore writes, skips and refuses, decided from the file alone.
#include <gtest/gtest.h>

#include <cstring>

#include "cli/restore_plan.h"

namespace {

// Builds an image whose trailers all pass the access-bit check, so a test can spoil chosen ones.
// Bytes 6 to 8, FF 07 80, hold each access bit beside its inverse: the trailer gets C1 C2 C3 =
// 001, which keeps keys and access bits writable with key A, and the data blocks 000.
ClassicDump image(ClassicSize size) {
    ClassicDump dump;
    dump.layout = &classic_layout(size);
    dump.blocks.resize(dump.layout->blocks);
    const uint8_t transport[4] = {0xFF, 0x07, 0x80, 0x69};
    for (int s = 0; s < dump.layout->sectors; ++s) memcpy(dump.blocks[classic_trailer_block(s)].data() + 6, transport, 4);
    return dump;
}

int count(const std::vector<BlockPlan>& plan, BlockPlanKind kind) {
    int n = 0;
    for (const BlockPlan& p : plan) n += p.kind == kind;
    return n;
}

TEST(RestorePlan, DataBlocksOnlyByDefaultNeverBlockZeroTrailersLastInTheirSector) {
    for (ClassicSize size : {CLASSIC_MINI, CLASSIC_1K, CLASSIC_2K, CLASSIC_4K}) {
        const ClassicDump dump = image(size);
        const std::vector<BlockPlan> plan = plan_restore(dump, dump.layout->blocks, false, false);
        // Skipped blocks keep an entry too, so the plan is as long as the card.
        ASSERT_EQ((size_t)dump.layout->blocks, plan.size());
        // For 1K, 64 blocks less 16 trailers and block 0 leave 47 to write and 17 to skip.
        EXPECT_EQ(dump.layout->blocks - dump.layout->sectors - 1, count(plan, PLAN_WRITE));
        EXPECT_EQ(dump.layout->sectors + 1, count(plan, PLAN_SKIP));
        EXPECT_EQ(0, plan[0].block);
        EXPECT_EQ(PLAN_SKIP, plan[0].kind);
        EXPECT_EQ("the manufacturer block", plan[0].why);
        for (size_t i = 0; i < plan.size(); ++i) {
            if (!classic_is_trailer(plan[i].block)) continue;
            EXPECT_EQ(PLAN_SKIP, plan[i].kind);
            // The trailer ends its sector's entries.
            if (i + 1 < plan.size()) {
                EXPECT_NE(classic_sector_of(plan[i].block), classic_sector_of(plan[i + 1].block));
            }
        }
    }
}

TEST(RestorePlan, TrailersByTheRuleUnlessForced) {
    ClassicDump dump = image(CLASSIC_4K);
    // 80 becomes 81: this sets C2 of the sector's first block, while its inverse in the high half
    // of byte 6 still says 0.
    dump.blocks[7][8] = 0x81;                  // sector 1: does not check
    // These bytes do agree with their inverses, so only the rule on unwritable bits can refuse
    // them: the trailer's C3 falls from 1 to 0, giving 000.
    const uint8_t locked[3] = {0xFF, 0x0F, 0x00};  // sector 39: access bits never writable again
    memcpy(dump.blocks[255].data() + 6, locked, 3);
    std::vector<BlockPlan> plan = plan_restore(dump, 256, true, false);
    EXPECT_EQ(2, count(plan, PLAN_REFUSE));
    for (const BlockPlan& p : plan) {
        if (p.block == 7) {
            EXPECT_EQ("its access bits do not check (the inverted copy differs)", p.why);
        } else if (p.block == 255) {
            // Block 255 ends sector 39, the last of the 16-block sectors.
            EXPECT_EQ("its access bits leave the sector's keys or access bits unwritable", p.why);
        } else if (p.block == 3 || p.block == 143) {
            // Untouched trailers of both sector shapes: 3 ends a sector of 4 blocks, 143 the first
            // one of 16 (128 to 143).
            EXPECT_EQ(PLAN_WRITE, p.kind);
        }
    }
    plan = plan_restore(dump, 256, true, true);
    EXPECT_EQ(0, count(plan, PLAN_REFUSE));
    EXPECT_EQ(1, count(plan, PLAN_SKIP));  // block 0, forced or not
    // A 1K's worth of a 4K image (a forced restore onto a smaller card).
    EXPECT_EQ(64u, plan_restore(dump, 64, true, false).size());
}

}  // namespace
