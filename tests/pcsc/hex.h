// Bytes from "3B 8F 80" text, and back, for readable tables: hextext's reader and writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hextext/hex_text.h"

inline std::vector<uint8_t> hex(const std::string& text) {
    // The reader sees only a field's worth of text; a longer table entry would be cut short.
    EXPECT_LT(text.size(), (size_t)FIELD_TEXT_SIZE) << text;
    std::vector<uint8_t> out(FIELD_BYTES_MAX);
    uint32_t n = 0;
    hex_text_bytes(text.c_str(), out.data(), &n);
    out.resize(n);
    return out;
}

inline std::string text(const uint8_t* bytes, size_t n) { return hex_bytes(bytes, n); }
inline std::string text(const std::vector<uint8_t>& v) { return hex_bytes(v.data(), v.size()); }
