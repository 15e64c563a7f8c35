// Bytes from "3B 8F 80" text, and back, for readable tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    int digit = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        if (digit < 0) digit = v;
        else {
            out.push_back((uint8_t)(digit * 16 + v));
            digit = -1;
        }
    }
    return out;
}

inline std::string text(const uint8_t* bytes, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}
inline std::string text(const std::vector<uint8_t>& v) { return text(v.data(), v.size()); }
