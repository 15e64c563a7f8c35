/*
 * Turns a status byte into fixed text with one switch; a byte outside the table gives "?", which
 * decode_answer tests for to tell named statuses from unnamed ones.
 */
#include "sim/status.h"

const char* status_name(uint8_t status) {
    switch (status) {
    case ST_OK: return "OK";
    case ST_NO_CARD: return "NO_CARD";
    case ST_AUTH_FAILED: return "AUTH_FAILED";
    case ST_NOT_AUTHENTICATED: return "NOT_AUTHENTICATED";
    case ST_ACCESS_DENIED: return "ACCESS_DENIED";
    case ST_WRONG_LENGTH: return "WRONG_LENGTH";
    case ST_UNKNOWN_COMMAND: return "UNKNOWN_COMMAND";
    case ST_BAD_CHECKSUM: return "BAD_CHECKSUM";
    case ST_WRONG_STATE: return "WRONG_STATE";
    case ST_BAD_PARAMETER: return "BAD_PARAMETER";
    }
    return "?";
}
