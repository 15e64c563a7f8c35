// What the tool prints: one text line or one JSON object per answer.
#pragma once

#include <string>
#include <vector>

#include "host/reader_link.h"

// "SELECT  00  SAK 08 (MIFARE Classic 1K)  UID A4 3B 1C 72  ISO14443-4 00"; a command
// without an answer says why ("REQA  no answer within 500 ms").
std::string answer_text(uint8_t code, const LinkAnswer& answer, int timeout_ms);
// {"command":"REQA","sent":"02 01 21 DD","status":0,"data":"04 00","ms":1.4,"fields":{...}}
std::string answer_json(uint8_t code, const LinkAnswer& answer);

// A frame that came for a command besides its answer: "REQA  extra answer: 00  ATQA 04 00
// (...)", "REQA  late answer after 212.3 ms: 00  ATQA 04 00 (...)".
std::string other_answer_text(const LinkAnswer& frame);
// {"extra_answer_to":"REQA","status":0,"data":"04 00","ms":1.9,"fields":{...}}, or
// "late_answer_to"; "error":"checksum" in place of status, data and fields for a bad CHK.
std::string other_answer_json(const LinkAnswer& frame);
