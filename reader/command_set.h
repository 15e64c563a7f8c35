// The reader module's fifteen commands and the layouts of their data.
#pragma once

#include <cstdint>

enum : uint8_t {
    CMD_REQA = 0x21,
    CMD_WUPA = 0x22,
    CMD_HLTA = 0x23,
    CMD_SELECT = 0x24,
    CMD_RATS = 0x25,
    CMD_MF_AUTH = 0x26,
    CMD_MF_READ = 0x27,
    CMD_MF_WRITE = 0x28,
    CMD_REQ_SEL_AUTH_READ = 0x32,
    CMD_REQB = 0x51,
    CMD_WUPB = 0x52,
    CMD_ATTRIB = 0x53,
    CMD_HLTB = 0x54,
    CMD_EXCHANGE = 0x60,
    CMD_DESELECT = 0x61,
};

const uint8_t MF_KEY_A = 0x60;  // MIFARE Classic key-A authentication; key B is never asked for

enum : uint32_t {
    MF_AUTH_COUNT = 12,          // 60, block, key[6], uid[4]
    MF_READ_COUNT = 1,           // block
    MF_WRITE_COUNT = 17,         // block, data[16]
    REQ_SEL_AUTH_READ_COUNT = 8, // 60, block, key[6]
    ATTRIB_COUNT = 5,            // pupi[4], Type B ISO14443-4 byte
    HLTB_COUNT = 4,              // pupi[4]
    MAX_COMMAND_DATA = 254,      // LEN is one byte and counts the code
    COMMAND_BUFFER_SIZE = 1000,
};

// One command's data, assembled from field texts. Starts zeroed, so a field that gives
// fewer bytes than its slot leaves zeros; a field that gives more spills into the
// following slots until the next field overwrites them, as the fields are read in order.
struct CommandData {
    uint8_t bytes[COMMAND_BUFFER_SIZE];
    uint32_t count;  // bytes to send
};

CommandData mf_auth_data(const char* block, const char* key, const char* uid);
CommandData mf_read_data(const char* block);
CommandData mf_write_data(const char* block, const char* write_data);
CommandData req_sel_auth_read_data(const char* block, const char* key);
CommandData attrib_data(const char* pupi, const char* b_iso4);
CommandData hltb_data(const char* pupi);
// The operator's bytes unchanged; false (and count 0) when they exceed MAX_COMMAND_DATA.
bool exchange_data(const char* send, CommandData* out);
