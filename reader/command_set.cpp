// The command data layouts, assembled from the operator's field texts.
#include "reader/command_set.h"

#include "hextext/hex_text.h"

// A field writes from its offset onward as many bytes as it gives, spilling into the
// following slots; the buffer holds FIELD_BYTES_MAX past the furthest offset used.
static void put_field(CommandData& data, uint32_t offset, const char* text) {
    uint32_t given = 0;
    hex_text_bytes(text, data.bytes + offset, &given);
}

CommandData mf_auth_data(const char* block, const char* key, const char* uid) {
    CommandData data = {};
    data.bytes[0] = MF_KEY_A;
    put_field(data, 1, block);
    put_field(data, 2, key);
    put_field(data, 8, uid);
    data.count = MF_AUTH_COUNT;
    return data;
}

CommandData mf_read_data(const char* block) {
    CommandData data = {};
    put_field(data, 0, block);
    data.count = MF_READ_COUNT;
    return data;
}

CommandData mf_write_data(const char* block, const char* write_data) {
    CommandData data = {};
    put_field(data, 0, block);
    put_field(data, 1, write_data);
    data.count = MF_WRITE_COUNT;
    return data;
}

CommandData req_sel_auth_read_data(const char* block, const char* key) {
    CommandData data = {};
    data.bytes[0] = MF_KEY_A;
    put_field(data, 1, block);
    put_field(data, 2, key);
    data.count = REQ_SEL_AUTH_READ_COUNT;
    return data;
}

CommandData attrib_data(const char* pupi, const char* b_iso4) {
    CommandData data = {};
    put_field(data, 0, pupi);
    put_field(data, 4, b_iso4);
    data.count = ATTRIB_COUNT;
    return data;
}

CommandData hltb_data(const char* pupi) {
    CommandData data = {};
    put_field(data, 0, pupi);
    data.count = HLTB_COUNT;
    return data;
}

bool exchange_data(const char* send, CommandData* out) {
    *out = CommandData{};
    uint32_t given = 0;
    hex_text_bytes(send, out->bytes, &given);
    if (given > MAX_COMMAND_DATA) return false;
    out->count = given;
    return true;
}
