#include "ui/response_display.h"

#include <cstring>

#include "hextext/hex_text.h"
#include "res/resource_ids.h"
#include "ui/anticollision/anticollision.h"
#include "ui/result_field.h"

PendingDisplays pending_displays;

// A fixed-position field is filled only from a successful answer that carries all of
// its bytes; anything else empties it rather than show bytes the answer never had.
static bool carries(const ResponseFrame& frame, uint32_t data_bytes) {
    return frame.status == 0 && frame.data_count >= data_bytes;
}

static void show_four(HWND window, int control, const ResponseFrame& frame, uint32_t first) {
    set_result_field(window, control,
                     carries(frame, first + 4) ? format_four_bytes(frame.data + first).text : "");
}

static void show_one(HWND window, int control, const ResponseFrame& frame, uint32_t index) {
    set_result_field(window, control,
                     carries(frame, index + 1) ? format_hex_byte(frame.data[index]).text : "");
}

static void show_list(HWND window, int control, const ResponseFrame& frame) {
    set_result_field(window, control,
                     frame.status == 0 ? format_byte_list(frame.data, frame.data_count).text : "");
}

// Takes a raised flag down and tells whether it was up.
static bool consume(int& flag) {
    if (flag == 0) return false;
    flag = 0;
    return true;
}

// The general line of a tick's last frame. A read can bring many frames, and a write to
// the scrolling DATA field costs milliseconds, so the line is written once, after the
// tick: a flood of answers would otherwise hold up the window for seconds. Nothing is
// painted between the frames of one tick, so the operator sees the same.
static struct {
    ByteText response;
    ByteText data;
    bool changed;
} general_line;

static ByteText text_of(const char* text) {
    ByteText result = {};
    strncpy(result.text, text, sizeof result.text - 1);
    return result;
}

void show_general_line(HWND window) {
    if (!general_line.changed) return;
    general_line.changed = false;
    set_result_field(window, IDC_RESPONSE, general_line.response.text);
    set_result_field(window, IDC_DATA, general_line.data.text);
}

void on_response_frame(HWND window, const ResponseFrame& frame) {
    general_line.response = format_status(frame.status);
    general_line.data = frame.length > 1 ? format_byte_list(frame.data, frame.data_count) : text_of(" ");
    general_line.changed = true;

    PendingDisplays& pending = pending_displays;
    if (consume(pending.atqa)) {
        set_result_field(window, IDC_ATQA, carries(frame, 2) ? format_two_bytes(frame.data).text : "");
    }
    if (consume(pending.select)) {
        show_four(window, IDC_UID, frame, 1);
        show_one(window, IDC_A_ISO4, frame, 5);
    }
    if (consume(pending.ats)) show_list(window, IDC_ATS, frame);
    if (consume(pending.block_read)) show_list(window, IDC_READ_DATA, frame);
    if (consume(pending.sel_auth_read)) {
        show_four(window, IDC_UID, frame, 0);
        set_result_field(window, IDC_READ_DATA,
                         carries(frame, 20) ? format_byte_list(frame.data + 4, 16).text : "");
        set_result_field(window, IDC_A_ISO4, "");
        set_result_field(window, IDC_ATQA, "");
    }
    if (consume(pending.type_b)) {
        show_four(window, IDC_PUPI, frame, 0);
        show_one(window, IDC_B_ISO4, frame, 5);
    }
    if (consume(pending.exchange)) show_list(window, IDC_RESP, frame);

    anticollision_on_frame(frame);
}

void on_checksum_error(HWND) {
    general_line.response = text_of("Chk Err");
    general_line.data = text_of("Checksum Error!");
    general_line.changed = true;
}

void clear_results(HWND window) {
    static const int RESULT_FIELDS[] = {IDC_ATQA, IDC_UID,  IDC_A_ISO4, IDC_ATS,      IDC_READ_DATA,
                                        IDC_PUPI, IDC_B_ISO4, IDC_RESP, IDC_RESPONSE, IDC_DATA};
    for (int control : RESULT_FIELDS) set_result_field(window, control, "");
}
