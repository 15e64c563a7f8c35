/*
 * Translates between failure reasons, the status bytes a table assigns them, and the keys and
 * names shown as text. The tables, KEYS and NAMES are all indexed by reason, so a new reason needs
 * its entry at the same position in each.
 */
#include "sim/status.h"

const StatusTable DEFAULT_STATUS_TABLE = {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}};

namespace {

struct NamedStatusTable {
    const char* name;
    StatusTable table;
};

// alt: the refusals of a card (authentication, sector, access bits) share one value, as
// many modules' "card refused" does; each error of the command keeps its own.
const NamedStatusTable TABLES[] = {
    {"default", DEFAULT_STATUS_TABLE},
    {"alt", {{0x00, 0x10, 0x13, 0x13, 0x13, 0x20, 0x21, 0x22, 0x23, 0x24}}},
    {"single", {{0x00, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F}}},
};

const char* const KEYS[STATUS_REASONS] = {
    "ok", "no_card", "auth_failed", "not_authenticated", "access_denied",
    "wrong_length", "unknown_command", "bad_checksum", "wrong_state", "bad_parameter",
};

const char* const NAMES[STATUS_REASONS] = {
    "OK", "NO_CARD", "AUTH_FAILED", "NOT_AUTHENTICATED", "ACCESS_DENIED",
    "WRONG_LENGTH", "UNKNOWN_COMMAND", "BAD_CHECKSUM", "WRONG_STATE", "BAD_PARAMETER",
};

}  // namespace

// An unknown name leaves *table as it was.
bool status_table_by_name(const std::string& name, StatusTable* table) {
    for (const NamedStatusTable& entry : TABLES)
        if (name == entry.name) {
            *table = entry.table;
            return true;
        }
    return false;
}

std::string status_table_names() {
    std::string names;
    for (const NamedStatusTable& entry : TABLES) names += (names.empty() ? "" : ", ") + std::string(entry.name);
    return names;
}

const char* status_reason_key(int reason) { return reason > 0 && reason < STATUS_REASONS ? KEYS[reason] : "?"; }

// The search starts at 1, so "ok" gives -1 like an unknown key and success cannot be remapped
// through it.
int status_reason_by_key(const std::string& key) {
    for (int reason = 1; reason < STATUS_REASONS; ++reason)
        if (key == KEYS[reason]) return reason;
    return -1;
}

std::string status_name(const StatusTable& table, uint8_t value) {
    // Zero is settled before the search, which skips reason 0.
    if (value == 0) return NAMES[ST_OK];
    std::string name;
    int sharing = 0;
    for (int reason = 1; reason < STATUS_REASONS; ++reason)
        if (table.value[reason] == value) {
            name += (name.empty() ? "" : "/") + std::string(NAMES[reason]);
            ++sharing;
        }
    if (sharing == 0) return "?";
    // Under "alt", 0x13 matches reasons 2, 3 and 4 and gives
    // "AUTH_FAILED/NOT_AUTHENTICATED/ACCESS_DENIED"; under "single", 0x6F matches all nine, so
    // FAILED replaces the long list.
    return sharing == STATUS_REASONS - 1 ? "FAILED" : name;
}
