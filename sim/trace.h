// The transcript of the line: one line per frame with a timestamp, the direction, the
// bytes and what they mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hextext/hex_text.h"
#include "sim/clock.h"
#include "sim/status.h"

// The frames decoded as the host's transcripts decode them, with the simulator's status names.
// A command frame: its name and data fields ("MF_READ  block 04").
std::string decode_command(const uint8_t* frame, size_t n);
// An answer frame decoded, given the code of the command it answers: its status and data
// fields ("status 00 (OK)  ATQA 04 00 (UID single, bit-frame anticollision b3)"), the
// status named as the status table in use names it.
std::string decode_answer(uint8_t command, const uint8_t* frame, size_t n,
                          const StatusTable& statuses = DEFAULT_STATUS_TABLE);

// "12.345678 PC->RD 02 01 21 DD  REQA": seconds since start with microseconds,
// PC->RD for commands, RD->PC for answers.
std::string trace_text(Micros us, bool command, const uint8_t* bytes, size_t n,
                       const std::string& decoding);
