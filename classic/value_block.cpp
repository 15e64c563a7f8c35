#include "classic/value_block.h"

#include <cstring>

static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

bool classic_value_decode(const uint8_t block[16], ClassicValue* value) {
    const uint32_t v = le32(block), inverted = le32(block + 4), again = le32(block + 8);
    if (v != again || v != (uint32_t)~inverted) return false;
    if (block[12] != block[14] || block[13] != block[15] || block[12] != (uint8_t)~block[13]) return false;
    int32_t signed_value;
    memcpy(&signed_value, &v, 4);
    value->value = signed_value;
    value->address = block[12];
    return true;
}

void classic_value_encode(const ClassicValue& value, uint8_t block[16]) {
    uint32_t v;
    memcpy(&v, &value.value, 4);
    for (int i = 0; i < 4; ++i) {
        block[i] = block[8 + i] = (uint8_t)(v >> (8 * i));
        block[4 + i] = (uint8_t)~block[i];
    }
    block[12] = block[14] = value.address;
    block[13] = block[15] = (uint8_t)~value.address;
}
