// A plain model of the field reader, for the fuzzers to check the real one against.
#pragma once

#include <cstdint>
#include <vector>

namespace model {

inline unsigned digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 10;
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10;
    return 0;
}

// The digits' value: each of the first 100 characters shifts in one digit, and the value
// keeps its low 32 bits.
inline uint32_t value(const char* text) {
    uint32_t v = 0;
    for (int i = 0; i < 100 && text[i] != '\0'; ++i) v = v * 16 + digit(text[i]);
    return v;
}

// A field shows at most 999 characters; spaces go, the rest pair up, a lone last
// character is a byte of its own; each pair is high digit * 16 + low digit, cut to 8 bits.
inline std::vector<uint8_t> field_bytes(const char* text) {
    std::vector<char> kept;
    for (int i = 0; i < 999 && text[i] != '\0'; ++i)
        if (text[i] != ' ') kept.push_back(text[i]);
    std::vector<uint8_t> out;
    size_t i = 0;
    for (; i + 1 < kept.size(); i += 2)
        out.push_back(static_cast<uint8_t>(digit(kept[i]) * 16 + digit(kept[i + 1])));
    if (i < kept.size()) out.push_back(static_cast<uint8_t>(digit(kept[i])));
    return out;
}

}  // namespace model
