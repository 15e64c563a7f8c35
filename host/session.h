// What a run's answers leave for its later commands, as the window's read-only fields
// hold it: the UID, the PUPI and the Type B ISO14443-4 byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// In the window's own forms ("A4 3B 1C 72 ", "81 "); "" before any answer or after a
// failed one.
struct Carried {
    std::string uid;
    std::string pupi;
    std::string b_iso4;
};

// Bytes in the window's four-byte and one-byte field forms ("A4 3B 1C 72 "), which its field
// reader reads back.
std::string field_text(const std::vector<uint8_t>& bytes);

// Takes what a good answer leaves: UID after SELECT and REQ_SEL_AUTH_READ, PUPI and the
// ISO14443-4 byte after REQB and WUPB.
void carry_answer(uint8_t code, uint8_t status, const std::vector<uint8_t>& data,
                  Carried* carried);
