// MIFARE Classic memory of any size (classic/layout.h): sectors whose last block is the
// trailer (key A, access bits, key B), with the card's access rules.
#pragma once

#include <cstdint>

#include "classic/access_bits.h"
#include "sim/card.h"

const uint8_t MF_KEY_B = 0x61;
const uint8_t MF_TRANSPORT_ACCESS[4] = {0xFF, 0x07, 0x80, 0x69};

inline bool mf_is_trailer(int block) { return classic_is_trailer(block); }
inline int mf_block_count(const Card& card) { return classic_layout(card.mf_size).blocks; }

// The three access bytes (trailer bytes 6 to 8) hold each bit twice, once inverted.
bool mf_access_valid(const uint8_t* access);
// Access condition C1 C2 C3 (as a number 0 to 7) of access group 0 to 3 of a sector.
inline int mf_access_condition(const uint8_t* access, int group) { return classic_access_condition(access, group); }

// Block 0 from the UID: UID, BCC, SAK, ATQA, then fixed manufacturer bytes.
void mf_manufacturer_block(Card& card);
void mf_set_trailer(Card& card, int sector, const uint8_t* key_a, const uint8_t* access,
                    const uint8_t* key_b);

// Authentication of the sector holding block with key A (0x60) or key B (0x61), for the
// card with this UID. A block past the card's last or another key type is refused before the card is
// asked (BAD_PARAMETER, nothing changes); any other failure leaves it unauthenticated.
uint8_t mf_authenticate(Card& card, uint8_t key_type, uint8_t block, const uint8_t* key,
                        const uint8_t* uid);
// Reads a block of the authenticated sector; a trailer reads key A as zeros, and the
// access bits and key B as zeros unless the access bits let the key read them.
uint8_t mf_read(const Card& card, uint8_t block, uint8_t* out);
// Writes a block of the authenticated sector as the access bits allow; block 0 is
// read-only, and a trailer write refuses access bits that do not check.
uint8_t mf_write(Card& card, uint8_t block, const uint8_t* data);
