#include "cli/restore_plan.h"

#include "classic/access_bits.h"
#include "classic/layout.h"

std::string trailer_write_refusal(const uint8_t trailer[16], bool force) {
    if (force) return "";
    return classic_trailer_fault(trailer);
}

std::vector<BlockPlan> plan_restore(const ClassicDump& dump, int blocks, bool trailers, bool force) {
    std::vector<BlockPlan> plan;
    for (int sector = 0; sector < CLASSIC_MAX_SECTORS && classic_first_block(sector) < blocks; ++sector) {
        const int first = classic_first_block(sector), trailer = classic_trailer_block(sector);
        for (int block = first; block < trailer; ++block)
            plan.push_back(block == 0 ? BlockPlan{0, PLAN_SKIP, "the manufacturer block"} : BlockPlan{block, PLAN_WRITE, ""});
        if (!trailers) {
            plan.push_back(BlockPlan{trailer, PLAN_SKIP, "a sector trailer (--trailers writes them)"});
            continue;
        }
        const std::string refusal = trailer_write_refusal(dump.blocks[trailer].data(), force);
        plan.push_back(refusal.empty() ? BlockPlan{trailer, PLAN_WRITE, ""} : BlockPlan{trailer, PLAN_REFUSE, refusal});
    }
    return plan;
}
