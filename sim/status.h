// Why a command of the simulated reader failed, and the status byte each reason is sent
// as. 0 is success. The values are the module's choice: another sound module has its
// own, so the simulator can be given other tables (--status-table, the deck's
// "status_table") and the host must not read meaning into any value but 00. The code
// works with the reasons; only the answer frame and the names shown carry the values.
#pragma once

#include <cstdint>
#include <string>

// The reasons, numbered as the default table sends them (the table is repeated in
// sim/README.md).
enum : uint8_t {
    ST_OK = 0x00,
    ST_NO_CARD = 0x01,            // no card in the field answered (none in the needed state)
    ST_AUTH_FAILED = 0x02,        // wrong key, or the UID in the request is not the card's
    ST_NOT_AUTHENTICATED = 0x03,  // block read or written outside the authenticated sector
    ST_ACCESS_DENIED = 0x04,      // the sector's access bits (or block 0) forbid it
    ST_WRONG_LENGTH = 0x05,       // the command carries the wrong number of data bytes
    ST_UNKNOWN_COMMAND = 0x06,    // no command has this code
    ST_BAD_CHECKSUM = 0x07,       // the command frame's CHK does not match
    ST_WRONG_STATE = 0x08,        // the active card does not take this command now
    ST_BAD_PARAMETER = 0x09,      // block number past 63, key type other than 60/61, bad access bits
};
enum { STATUS_REASONS = 10 };  // ST_OK and the nine failures

// The byte sent for each reason; value[ST_OK] is always 0, every other one non-zero.
struct StatusTable {
    uint8_t value[STATUS_REASONS];
};

extern const StatusTable DEFAULT_STATUS_TABLE;  // the values above

// The built-in tables: "default", "alt" (no value the default uses: no card 10, the
// refusals 13, the errors 20 to 24), "single" (every failure 6F). False for another name.
bool status_table_by_name(const std::string& name, StatusTable* table);
// "default, alt, single"
std::string status_table_names();
// A reason's key in a deck's "status_table" object ("no_card", ...), reason 1 to 9; and back
// (-1 for an unknown key).
const char* status_reason_key(int reason);
int status_reason_by_key(const std::string& key);

// The byte sent for a reason.
inline uint8_t status_value(const StatusTable& table, uint8_t reason) {
    return reason < STATUS_REASONS ? table.value[reason] : reason;
}

// Short name of a status value under the table, for the trace and the field listing: "OK",
// the reason's ("NO_CARD"), the reasons' joined by "/" when several share the value,
// "FAILED" when every failure does, "?" when no reason has it.
std::string status_name(const StatusTable& table, uint8_t value);
