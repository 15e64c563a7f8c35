// What a restore does with each block of a dump before anything is sent: write it, skip it
// (block 0, the manufacturer block, always; trailers unless asked for), or refuse it (a
// trailer whose access bits do not check, or that would fix the sector's keys or access
// bits for good, unless forced).
#pragma once

#include <string>
#include <vector>

#include "classic/dump_file.h"

enum BlockPlanKind { PLAN_WRITE, PLAN_SKIP, PLAN_REFUSE };

struct BlockPlan {
    int block;
    BlockPlanKind kind;
    std::string why;  // for a skip or a refusal
};

// The blocks of the first `blocks` of the dump, in the order they are written: each
// sector's data blocks, then its trailer, so that a new key takes effect last.
std::vector<BlockPlan> plan_restore(const ClassicDump& dump, int blocks, bool trailers, bool force);

// The trailer rule for one trailer write (restore and `write`): "" when it may be written,
// else why not. force writes any trailer.
std::string trailer_write_refusal(const uint8_t trailer[16], bool force);
