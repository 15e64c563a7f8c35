// The frames' meanings, as the transcripts and the simulator's trace write them: the
// host's and the peer's records of one line read alike.
#pragma once

#include <cstdint>
#include <string>

#include "reader/reader_protocol.h"

// A command frame ("MF_READ  block 04", "bad CHK", "no command (LEN 0)").
std::string command_frame_meaning(const uint8_t* frame, uint32_t n);
// A good answer frame to command code ("status 00  ATQA 04 00 (...)"); status_word, when
// given, follows the status ("status 02 (AUTH_FAILED)").
std::string answer_frame_meaning(uint8_t code, const ResponseFrame& frame, const char* status_word = nullptr);
// The bytes of one answer frame, read as the reader's parser reads them: "checksum error"
// for a bad CHK; a frame of LEN 0 has its CHK in the status slot.
std::string answer_bytes_meaning(uint8_t code, const uint8_t* frame, uint32_t n,
                                 const char* status_word = nullptr);
// Whether the CHK of a whole frame (STX LEN payload CHK, n >= 3) matches what it carries.
bool frame_checksum_matches(const uint8_t* frame, uint32_t n);
