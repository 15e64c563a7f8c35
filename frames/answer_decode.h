// What the reader's frames mean: command names and data fields, and in the answers the
// ATQA, SAK, ATS, Type B answer, block content and APDU status words. One decoder for the
// command-line tool, the transcripts and the simulator's trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hextext/hex_text.h"

// The command set's name of a code ("REQA", "MF_AUTH", ...), or nullptr.
const char* reader_command_name(uint8_t code);

// One field of a decoded frame: key is the JSON name ("sak"), label the text form's
// ("SAK"), hex its bytes, meaning the words for them ("" when the bytes say it all).
struct DecodedField {
    const char* key;
    const char* label;
    std::string hex;
    std::string meaning;
};

// The fields of a successful answer to the command code (none for a non-zero status).
std::vector<DecodedField> decode_answer_fields(uint8_t code, uint8_t status, const uint8_t* data,
                                               size_t n);
// The data bytes a good answer to code carries for the fields its command reads: REQA and
// WUPA 2, SELECT 6, REQB and WUPB 6, MF_READ 16, REQ_SEL_AUTH_READ 20; 0 for the others.
size_t answer_data_needed(uint8_t code);
// Whether an answer with status 0 and n data bytes carries fewer than its command reads.
bool answer_too_short(uint8_t code, uint8_t status, size_t n);
// The fields of a command's data ("block", "key", "uid", "pupi", "apdu", ...).
std::vector<DecodedField> decode_command_fields(uint8_t code, const uint8_t* data, size_t n);
// "SAK 08 (MIFARE Classic 1K)  UID A4 3B 1C 72  ISO14443-4 00"
std::string fields_text(const std::vector<DecodedField>& fields);

// The single meanings, for callers that hold one value.
const char* sak_kind(uint8_t sak);
std::string atqa_meaning(const uint8_t atqa[2]);
std::string ats_meaning(const uint8_t* ats, size_t n);
std::string sw_meaning(uint8_t sw1, uint8_t sw2);

// The access conditions a MIFARE Classic sector trailer sets for block i (0 to 2 data,
// 3 the trailer itself), in words; "" and false when the access bytes contradict
// themselves (their inverted copy does not match).
bool mifare_access_words(const uint8_t trailer[16], int i, std::string* words);
