// Runs of counting bytes and the display text the tester gives them, for tests of long
// answers: n bytes first, first + 1, ... and "%02X " of each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "reader/bytes.h"

inline Bytes counting(int n, uint8_t first) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(first + i));
    return b;
}

inline std::string counting_text(int n, int first) {
    std::string t;
    char cell[8];
    for (int i = 0; i < n; ++i) {
        snprintf(cell, sizeof cell, "%02X ", (first + i) & 0xFF);
        t += cell;
    }
    return t;
}
