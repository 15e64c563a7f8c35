/*
 * Chooses the presence check: a lost session is probed whatever its layer; MIFARE is rechecked
 * from 250 ms idle.
 */
#include "pcsc/presence_rule.h"

PresenceAction presence_action(CardLayer layer, bool lost, double idle_ms) {
    if (lost || layer == LAYER_NONE) return PRESENCE_PROBE;
    if (layer == LAYER_MIFARE) return idle_ms >= IDLE_CHECK_MS ? PRESENCE_IDLE_CHECK : PRESENCE_LAST_OUTCOME;
    return PRESENCE_LAST_OUTCOME;
}
