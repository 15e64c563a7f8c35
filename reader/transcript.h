// The transcript of a session on the line: one text line per frame, written as it goes.
//   "   12.345 >  02 01 21 DD  REQA"
//   "   14.020 <  02 03 00 04 00 F8  status 00  ATQA 04 00 (UID single, ...)"
//   "  530.112 <  02 03 00 04  partial frame dropped"
// Milliseconds since the start, ">" for a command sent, "<" for what came back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "reader/reader_protocol.h"

enum TranscriptFault { TRANSCRIPT_CHECKSUM, TRANSCRIPT_PARTIAL };

// Each does nothing when file is null, and flushes, so a crash keeps what came before.
void transcript_sent(FILE* file, double ms, const uint8_t* frame, uint32_t n);
// A good answer, decoded as the answer to command code.
void transcript_answer(FILE* file, double ms, uint8_t code, uint8_t status, const uint8_t* data,
                       uint32_t count);
// A frame with a bad CHK, or the bytes of a partial frame the idle limit abandoned.
void transcript_bad_frame(FILE* file, double ms, TranscriptFault fault, const uint8_t* bytes,
                          uint32_t n);

// A steady clock in milliseconds (the origin is arbitrary).
double transcript_clock_ms();

// The parser's idle countdown tick; a partial frame it abandons goes to file.
void transcript_idle_tick(FrameParser& parser, FILE* file, double ms);

// The meaning of a command frame ("MF_READ  block 04"), as the transcript writes it.
std::string command_frame_meaning(const uint8_t* frame, uint32_t n);
