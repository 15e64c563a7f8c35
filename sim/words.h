// Counts in messages: "1 card", "3 cards".
#pragma once

#include <cstdint>
#include <string>

inline std::string count_of(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}
