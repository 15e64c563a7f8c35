// Command data assembled from any field texts, and the frames built from it.
//
// Input: the field texts one after another, each ended by a zero byte, in the order
// block, key, uid, write data, pupi, Type B ISO14443-4 byte, send; missing ones are empty.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/hex_text_model.h"
#include "reader/reader_protocol.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// memcmp wants real pointers even for no bytes, and an empty vector may have none.
bool same(const uint8_t* a, const uint8_t* b, size_t n) {
    return n == 0 || memcmp(a, b, n) == 0;
}

// The fields are read in order into one zeroed buffer, each from its own offset, so a
// long field spills into the next slots until the next field overwrites them.
struct Layout {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1000, 0);
    void put(size_t offset, const std::string& text) {
        const std::vector<uint8_t> b = model::field_bytes(text.c_str());
        for (size_t i = 0; i < b.size(); ++i) bytes[offset + i] = b[i];
    }
};

// A builder's data: its fixed count, and the bytes sent match the layout.
void check_data(const CommandData& got, uint32_t count, const Layout& want) {
    check(got.count == count);
    check(same(got.bytes, want.bytes.data(), count));
}

// The frame of any command data: STX, LEN, code, data, CHK, in exactly the sender's room.
void check_frame(uint8_t code, const uint8_t* data, uint32_t count) {
    uint8_t* frame = new uint8_t[FRAME_BUFFER_SIZE];
    const uint32_t length = build_frame(code, count, data, frame);
    if (count > MAX_COMMAND_DATA) {
        check(length == 0);
    } else {
        check(length == count + 4);
        check(frame[0] == 0x02 && frame[1] == count + 1 && frame[2] == code);
        check(same(frame + 3, data, count));
        unsigned sum = 0;
        for (uint32_t i = 1; i < count + 3; ++i) sum += frame[i];
        check(frame[count + 3] == static_cast<uint8_t>(~sum));
    }
    delete[] frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    std::string field[7];
    size_t at = 0;
    for (std::string& f : field) {
        while (at < size && input[at] != 0) f.push_back(static_cast<char>(input[at++]));
        if (at < size) ++at;
    }
    const std::string& block = field[0];
    const std::string& key = field[1];
    const std::string& uid = field[2];
    const std::string& write_data = field[3];
    const std::string& pupi = field[4];
    const std::string& b_iso4 = field[5];
    const std::string& send = field[6];

    {
        Layout want;
        want.bytes[0] = MF_KEY_A;
        want.put(1, block);
        want.put(2, key);
        want.put(8, uid);
        const CommandData d = mf_auth_data(block.c_str(), key.c_str(), uid.c_str());
        check_data(d, 12, want);
        check_frame(CMD_MF_AUTH, d.bytes, d.count);
    }
    {
        Layout want;
        want.put(0, block);
        const CommandData d = mf_read_data(block.c_str());
        check_data(d, 1, want);
        check_frame(CMD_MF_READ, d.bytes, d.count);
    }
    {
        Layout want;
        want.put(0, block);
        want.put(1, write_data);
        const CommandData d = mf_write_data(block.c_str(), write_data.c_str());
        check_data(d, 17, want);
        check_frame(CMD_MF_WRITE, d.bytes, d.count);
    }
    {
        Layout want;
        want.bytes[0] = MF_KEY_A;
        want.put(1, block);
        want.put(2, key);
        const CommandData d = req_sel_auth_read_data(block.c_str(), key.c_str());
        check_data(d, 8, want);
        check_frame(CMD_REQ_SEL_AUTH_READ, d.bytes, d.count);
    }
    {
        Layout want;
        want.put(0, pupi);
        want.put(4, b_iso4);
        const CommandData d = attrib_data(pupi.c_str(), b_iso4.c_str());
        check_data(d, 5, want);
        check_frame(CMD_ATTRIB, d.bytes, d.count);
    }
    {
        Layout want;
        want.put(0, pupi);
        const CommandData d = hltb_data(pupi.c_str());
        check_data(d, 4, want);
        check_frame(CMD_HLTB, d.bytes, d.count);
    }
    {
        // The operator's bytes pass unchanged, or, past what LEN can count, not at all.
        const std::vector<uint8_t> typed = model::field_bytes(send.c_str());
        CommandData d;
        memset(&d, 0xA5, sizeof d);
        const bool sent = exchange_data(send.c_str(), &d);
        check(sent == (typed.size() <= MAX_COMMAND_DATA));
        if (sent) {
            check(d.count == typed.size());
            check(same(d.bytes, typed.data(), typed.size()));
        } else {
            check(d.count == 0);
        }
        check_frame(CMD_EXCHANGE, d.bytes, d.count);
        // What the sender does with too much: refuses it, within its buffer.
        check_frame(CMD_EXCHANGE, typed.data(), static_cast<uint32_t>(typed.size()));
    }
    return 0;
}
