// A sector trailer's access bits (trailer bytes 6 to 8): each of C1 C2 C3 stored for
// four groups, once as is and once inverted; and what each condition lets the keys do.
#pragma once

#include <cstdint>

enum { CLASSIC_TRANSPORT_CONDITION = 1 };  // the trailer's condition in FF 07 80

// Whether the stored copy and the inverted copy agree.
bool classic_access_valid(const uint8_t access[3]);
// C1 C2 C3 of group 0 to 3, as 4*C1 + 2*C2 + C3.
int classic_access_condition(const uint8_t access[3], int group);
// The three access bytes for four conditions (groups 0, 1, 2 and the trailer).
void classic_access_bytes(const int conditions[4], uint8_t access[3]);

// Words for a condition: a data group's ("read A|B, write B") or the trailer's.
const char* classic_data_access_words(int condition);
const char* classic_trailer_access_words(int condition);

// Whether a trailer holding these access bits can still be rewritten after it is written:
// the bits check, and its condition lets one key write key A, the access bits and key B
// (001 with key A, 011 with key B). Any other trailer fixes the sector's keys or access
// for good, so a write of it must be asked for.
bool classic_trailer_keeps_writable(const uint8_t trailer[16]);
// The same in words: "" when it keeps writable, else why not.
const char* classic_trailer_fault(const uint8_t trailer[16]);
