/*
 * Checks the rule that decides, from the card's layer, whether its session was lost and how long
 * it has been idle, if a presence poll may send commands or must rely on the last outcome.
 */
#include <gtest/gtest.h>

#include "pcsc/presence_rule.h"

TEST(PresenceRule, DisturbsOnlyWhatItCanRestore) {
    // A lost session allows a probe whatever the layer. Idle time counts only for an intact MIFARE
    // session, where the limit itself is already idle: IDLE_CHECK_MS - 1 keeps the last outcome
    // and IDLE_CHECK_MS starts the check.
    struct Case {
        CardLayer layer;
        bool lost;
        double idle_ms;
        PresenceAction action;
        const char* why;
    } cases[] = {
        {LAYER_NONE, false, 0, PRESENCE_PROBE, "a halted card holds nothing"},
        {LAYER_NONE, false, 5000, PRESENCE_PROBE, "idle or not"},
        {LAYER_ISO4, false, 0, PRESENCE_LAST_OUTCOME, "a wake-up would end the 14443-4 session"},
        {LAYER_ISO4, false, 60000, PRESENCE_LAST_OUTCOME, "however long it idles"},
        {LAYER_ISO4, true, 0, PRESENCE_PROBE, "a failed exchange ended that session already"},
        {LAYER_MIFARE, false, 0, PRESENCE_LAST_OUTCOME, "in use: its next exchange tells"},
        {LAYER_MIFARE, false, IDLE_CHECK_MS - 1, PRESENCE_LAST_OUTCOME, "just under the idle limit"},
        {LAYER_MIFARE, false, IDLE_CHECK_MS, PRESENCE_IDLE_CHECK, "idle: checked, its authentication restored"},
        {LAYER_MIFARE, true, 0, PRESENCE_PROBE, "a failed operation ended that session"},
    };
    for (const Case& c : cases) EXPECT_EQ(presence_action(c.layer, c.lost, c.idle_ms), c.action) << c.why;
}
