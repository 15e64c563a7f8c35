// Status bytes of the simulated reader's answers. 0 is success; every other value names
// one reason a command failed (the table is repeated in sim/README.md).
#pragma once

#include <cstdint>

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

// Short name of a status for the trace and the field listing ("OK", "NO_CARD", ...).
const char* status_name(uint8_t status);
