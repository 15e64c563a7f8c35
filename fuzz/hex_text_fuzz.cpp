// The field reader and the byte-list format, over any text.
//
// Input: the field text (it ends at the first zero byte or at the end of the input), which
// also goes through the digit converter alone. The same bytes also go through
// format_byte_list.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/hex_text_model.h"
#include "hextext/hex_text.h"

static void check(bool ok) {
    if (!ok) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    std::vector<char> text(input, input + size);
    text.push_back('\0');

    // Exactly the room the reader promises to stay within, on the heap so that one byte
    // more is an overflow the address sanitizer reports.
    uint8_t* out = new uint8_t[FIELD_BYTES_MAX];
    uint32_t count = 0xFFFFFFFFu;
    hex_text_bytes(text.data(), out, &count);
    const std::vector<uint8_t> want = model::field_bytes(text.data());
    check(count <= FIELD_BYTES_MAX);
    check(count == want.size());
    check(count == 0 || memcmp(out, want.data(), count) == 0);
    delete[] out;

    // The digit converter alone, over the whole text.
    check(hex_text_value(text.data()) == model::value(text.data()));

    // The list of the raw input bytes, as many as there are: past what fits the text it is
    // cut at a whole entry, never overrun.
    const ByteText list = format_byte_list(input, static_cast<uint32_t>(size));
    const size_t length = strnlen(list.text, sizeof list.text);
    check(length < sizeof list.text);
    check(length % 3 == 0);
    const size_t shown = length / 3;
    check(shown == size || (size > shown && length + 3 >= sizeof list.text));
    for (size_t i = 0; i < shown; ++i) {
        char entry[4];
        snprintf(entry, sizeof entry, "%02X ", input[i]);
        check(memcmp(list.text + 3 * i, entry, 3) == 0);
    }
    return 0;
}
