// A value block: a signed 32-bit value (little-endian), its complement, the value again,
// then an address byte four times (as is, inverted, as is, inverted).
#pragma once

#include <cstdint>

struct ClassicValue {
    int32_t value;
    uint8_t address;
};

// Whether the block is in the value format; the value and address when it is.
bool classic_value_decode(const uint8_t block[16], ClassicValue* value);
void classic_value_encode(const ClassicValue& value, uint8_t block[16]);
