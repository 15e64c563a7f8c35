// A plain model of the field reader, for the fuzzers to check the real one against.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace model {

// A character's place in the digit alphabets (base 36, either case); anything else,
// 8-bit characters among them, is 0.
inline unsigned digit(char c) {
    static const char UPPER[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char LOWER[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (unsigned i = 0; i < 36; ++i)
        if (c == UPPER[i] || c == LOWER[i]) return i;
    return 0;
}

// The value of the first 100 characters as a sum of digit * 16^place, kept to 32 bits.
// 16^8 is 2^32, so only the last eight of those characters can count.
inline uint32_t value(const char* text) {
    size_t n = strnlen(text, 100);
    uint64_t v = 0;
    for (size_t place = 0; place < 8 && place < n; ++place)
        v += static_cast<uint64_t>(digit(text[n - 1 - place])) << (4 * place);
    return static_cast<uint32_t>(v);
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
