// The simulated reader's command handling: one command frame in, one answer frame out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/card.h"

struct Answer {
    uint8_t status;  // the reason (sim/status.h); answer_frame sends the field's value for it
    Bytes data;
};

// Runs one command (its code and data) against the field.
Answer run_command(Field& field, uint8_t code, const uint8_t* data, size_t n);

// A whole command frame (STX LEN code data CHK) in, the whole answer frame out. Any
// bytes are taken: a frame of the wrong shape, a bad CHK, an unknown code or a wrong data
// length is answered with its status, sent as the field's status table says. The field's
// quirks may change the answer's bytes, or leave it out (empty).
Bytes answer_frame(Field& field, const uint8_t* frame, size_t n);
