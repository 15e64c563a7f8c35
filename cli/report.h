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
