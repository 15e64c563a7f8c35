/*
 * Turns one answer frame into texts for the window's result fields, returned as a list so that no
 * control is touched here. Each public call that takes a list empties it first, so a list has to
 * be carried out before the next call reuses it. Status and data of the latest frame or checksum
 * error wait in the general line until general_line_fields hands them out, while the raised flags
 * decide which other fields an answer reaches.
 */
#include "tester/display_rules.h"

#include <cstring>

#include "res/resource_ids.h"

static ByteText text_of(const char* text) {
    ByteText result = {};
    strncpy(result.text, text, sizeof result.text - 1);
    return result;
}

static void assign(FieldAssignments& out, int field, const ByteText& text) {
    if (out.count >= MAX_FIELD_ASSIGNMENTS) return;  // not reached: 12 at most
    out.items[out.count].field = field;
    out.items[out.count].text = text;
    ++out.count;
}

// A fixed-position field is filled only from a successful answer that carries all of
// its bytes; anything else empties it rather than show bytes the answer never had.
static bool carries(const ResponseFrame& frame, uint32_t data_bytes) {
    return frame.status == 0 && frame.data_count >= data_bytes;
}

static void assign_four(FieldAssignments& out, int field, const ResponseFrame& frame,
                        uint32_t first) {
    // The sum first + 4 is the byte count up to the field's end: with first 1 the answer needs 5
    // data bytes, and one with 4 empties the field.
    assign(out, field, carries(frame, first + 4) ? format_four_bytes(frame.data + first) : text_of(""));
}

static void assign_one(FieldAssignments& out, int field, const ResponseFrame& frame,
                       uint32_t index) {
    assign(out, field, carries(frame, index + 1) ? format_hex_byte(frame.data[index]) : text_of(""));
}

static void assign_list(FieldAssignments& out, int field, const ResponseFrame& frame) {
    assign(out, field,
           frame.status == 0 ? format_byte_list(frame.data, frame.data_count) : text_of(""));
}

// Takes a raised flag down and tells whether it was up.
static bool consume(int& flag) {
    if (flag == 0) return false;
    flag = 0;
    return true;
}

void display_answer(PendingDisplays& pending, GeneralLine& line, const ResponseFrame& frame,
                    FieldAssignments& out) {
    out.count = 0;
    line.response = format_status(frame.status);
    // Status is not looked at here, so data that comes with an error still shows, unlike in the
    // flagged fields below.
    line.data = frame.length > 1 ? format_byte_list(frame.data, frame.data_count) : text_of(" ");
    line.changed = true;

    if (consume(pending.atqa)) {
        assign(out, IDC_ATQA, carries(frame, 2) ? format_two_bytes(frame.data) : text_of(""));
    }
    if (consume(pending.select)) {
        assign_four(out, IDC_UID, frame, 1);
        assign_one(out, IDC_A_ISO4, frame, 5);
    }
    if (consume(pending.ats)) assign_list(out, IDC_ATS, frame);
    if (consume(pending.block_read)) assign_list(out, IDC_READ_DATA, frame);
    // Stays after the ATQA and SELECT flags: if those were up too, this UID and these empty texts
    // come later in the list and win.
    if (consume(pending.sel_auth_read)) {
        assign_four(out, IDC_UID, frame, 0);
        // The 20 bytes are 4 of UID and 16 of block data, so an answer of 4 to 19 bytes fills the
        // UID but empties the block.
        assign(out, IDC_READ_DATA,
               carries(frame, 20) ? format_byte_list(frame.data + 4, 16) : text_of(""));
        assign(out, IDC_A_ISO4, text_of(""));
        assign(out, IDC_ATQA, text_of(""));
    }
    if (consume(pending.type_b)) {
        assign_four(out, IDC_PUPI, frame, 0);
        assign_one(out, IDC_B_ISO4, frame, 5);
    }
    if (consume(pending.exchange)) assign_list(out, IDC_RESP, frame);
}

void display_checksum_error(GeneralLine& line) {
    line.response = text_of("Chk Err");
    line.data = text_of("Checksum Error!");
    line.changed = true;
}

void general_line_fields(GeneralLine& line, FieldAssignments& out) {
    out.count = 0;
    if (!line.changed) return;
    line.changed = false;
    assign(out, IDC_RESPONSE, line.response);
    assign(out, IDC_DATA, line.data);
}

// The general line is left alone, so one still marked changed is shown by the next
// general_line_fields call.
void clear_result_fields(FieldAssignments& out) {
    static const int RESULT_FIELDS[] = {IDC_ATQA, IDC_UID,  IDC_A_ISO4, IDC_ATS,      IDC_READ_DATA,
                                        IDC_PUPI, IDC_B_ISO4, IDC_RESP, IDC_RESPONSE, IDC_DATA};
    out.count = 0;
    for (int field : RESULT_FIELDS) assign(out, field, text_of(""));
}
