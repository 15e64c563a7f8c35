/*
 * Copies a control's text into a fixed-size buffer, which hex_text_bytes then turns into bytes and
 * their count.
 */
#include "ui/hex_field.h"

FieldText field_text(HWND window, int control) {
    FieldText field;
    field.text[0] = 0;
    GetDlgItemTextA(window, control, field.text, FIELD_TEXT_SIZE);
    return field;
}

void read_hex_field(HWND window, int control, uint8_t* out, uint32_t* out_count) {
    FieldText field = field_text(window, control);
    hex_text_bytes(field.text, out, out_count);
}
