// Typed hexadecimal fields of a window, read through the 8-bit text functions.
#pragma once

#include <windows.h>

#include <cstdint>

#include "hextext/hex_text.h"

struct FieldText {
    char text[FIELD_TEXT_SIZE];
};

FieldText field_text(HWND window, int control);
// The bytes a field denotes; out must hold FIELD_BYTES_MAX bytes.
void read_hex_field(HWND window, int control, uint8_t* out, uint32_t* out_count);
