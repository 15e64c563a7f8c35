// What the fuzzers that drive the simulator check on every answer it sends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/bytes.h"
#include "reader/reader_protocol.h"

// A failed check stops the run where the fuzzer can report its input.
inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

// An answer frame: STX, LEN, status, data, and a CHK over LEN and the payload.
inline void check_answer_frame(const Bytes& answer) {
    check(answer.size() >= 4);
    check(answer[0] == FRAME_STX);
    check(answer.size() == answer[1] + 3u);
    uint8_t sum = 0;  // CHK makes LEN, the payload and itself sum to FF
    for (size_t i = 1; i < answer.size(); ++i) sum = static_cast<uint8_t>(sum + answer[i]);
    check(sum == 0xFF);
}
