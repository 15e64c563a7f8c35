// What an answer shows: the one-shot display flags, and the rules that turn an answer
// (or a checksum error) into texts for the result fields. A front end only carries the
// texts out: the window sets them into its controls, in the order given.
#pragma once

#include <cstdint>

#include "hextext/hex_text.h"
#include "reader/reader_protocol.h"

// One-shot and shared: a button raises its flag, the next good frame consumes every
// raised flag, whatever command that frame answers.
struct PendingDisplays {
    int atqa;
    int select;
    int ats;
    int block_read;
    int sel_auth_read;
    int type_b;
    int exchange;
};

// RESPONSE and DATA of the last frame (or checksum error) of a tick. A read can bring
// many frames, and a write to the scrolling DATA field costs milliseconds, so the line is
// shown once, after the tick: a flood of answers would otherwise hold up the window.
// Nothing is painted between the frames of one tick, so the operator sees the same.
struct GeneralLine {
    ByteText response;
    ByteText data;
    bool changed;  // a frame or checksum error came since the line was last shown
};

// One text for one result field; field is the control's IDC_ identifier.
struct FieldAssignment {
    int field;
    ByteText text;
};

enum { MAX_FIELD_ASSIGNMENTS = 16 };  // every flag raised at once sets 12 fields

// Texts to set, in order: a field set twice ends with its later text.
struct FieldAssignments {
    int count;
    FieldAssignment items[MAX_FIELD_ASSIGNMENTS];
};

// A good frame: records it as the tick's general line, takes down every raised flag and
// lists the fields of those flags, in the flags' fixed order. out is emptied first.
void display_answer(PendingDisplays& pending, GeneralLine& line, const ResponseFrame& frame,
                    FieldAssignments& out);
// A bad CHK: the tick's general line says so; no flag is taken down.
void display_checksum_error(GeneralLine& line);
// After a tick: RESPONSE and DATA when the tick brought a frame or error, else nothing.
void general_line_fields(GeneralLine& line, FieldAssignments& out);
// ClearData: every result field emptied; flags and input fields are not touched.
void clear_result_fields(FieldAssignments& out);
