#include "sim/mifare.h"

#include <cstring>

#include "reader/command_set.h"
#include "sim/status.h"

enum : uint8_t { NEVER = 0, KEY_A = 1, KEY_B = 2, KEY_AB = 3 };

// Data blocks, by access condition C1C2C3: who may read, who may write.
static const uint8_t DATA_ACCESS[8][2] = {
    {KEY_AB, KEY_AB},  // 000 transport
    {KEY_AB, NEVER},   // 001
    {KEY_AB, NEVER},   // 010
    {KEY_B, KEY_B},    // 011
    {KEY_AB, KEY_B},   // 100
    {KEY_B, NEVER},    // 101
    {KEY_AB, KEY_B},   // 110
    {NEVER, NEVER},    // 111
};

// Sector trailer, by access condition: key A is never readable.
struct TrailerAccess {
    uint8_t key_a_write, access_read, access_write, key_b_read, key_b_write;
};
static const TrailerAccess TRAILER_ACCESS[8] = {
    {KEY_A, KEY_A, NEVER, KEY_A, KEY_A},     // 000
    {KEY_A, KEY_A, KEY_A, KEY_A, KEY_A},     // 001 transport
    {NEVER, KEY_A, NEVER, KEY_A, NEVER},     // 010
    {KEY_B, KEY_AB, KEY_B, NEVER, KEY_B},    // 011
    {KEY_B, KEY_AB, NEVER, NEVER, KEY_B},    // 100
    {NEVER, KEY_AB, KEY_B, NEVER, NEVER},    // 101
    {NEVER, KEY_AB, NEVER, NEVER, NEVER},    // 110
    {NEVER, KEY_AB, NEVER, NEVER, NEVER},    // 111
};

bool mf_access_valid(const uint8_t* access) { return classic_access_valid(access); }

static int condition_of(const Card& card, int block);

void mf_manufacturer_block(Card& card) {
    static const uint8_t MAKER[8] = {0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69};
    uint8_t* block = card.blocks[0];
    memcpy(block, card.id, ID_SIZE);
    block[4] = card.id[0] ^ card.id[1] ^ card.id[2] ^ card.id[3];
    block[5] = card.sak;
    block[6] = card.atqa[0];
    block[7] = card.atqa[1];
    memcpy(block + 8, MAKER, sizeof MAKER);
}

void mf_set_trailer(Card& card, int sector, const uint8_t* key_a, const uint8_t* access,
                    const uint8_t* key_b) {
    uint8_t* trailer = card.blocks[classic_trailer_block(sector)];
    memcpy(trailer, key_a, MF_KEY_SIZE);
    memcpy(trailer + 6, access, 4);
    memcpy(trailer + 10, key_b, MF_KEY_SIZE);
}

static const uint8_t* trailer_of(const Card& card, int block) {
    return card.blocks[classic_trailer_block(classic_sector_of(block))];
}

// The access condition C1 C2 C3 (0 to 7) that rules the block, from its sector's trailer.
static int condition_of(const Card& card, int block) {
    return classic_access_condition(trailer_of(card, block) + 6, classic_access_group(block));
}

// Whether the authenticated key may do what `who` allows.
static bool allowed(const Card& card, uint8_t who) {
    return (who & (card.auth_key_b ? KEY_B : KEY_A)) != 0;
}

// A key B that the trailer lets key A read cannot serve as a key: after authenticating
// with it, every access to the sector is refused, its trailer included.
static bool key_b_unusable(const Card& card, int block) {
    int trailer_condition = classic_access_condition(trailer_of(card, block) + 6, 3);
    return card.auth_key_b && TRAILER_ACCESS[trailer_condition].key_b_read != NEVER;
}

uint8_t mf_authenticate(Card& card, uint8_t key_type, uint8_t block, const uint8_t* key,
                        const uint8_t* uid) {
    if (block >= mf_block_count(card) || (key_type != MF_KEY_A && key_type != MF_KEY_B))
        return ST_BAD_PARAMETER;
    card.auth_sector = -1;
    card.auth_key_b = false;
    // The UID takes part in the card's authentication: another card's UID fails it.
    if (memcmp(uid, card.id, ID_SIZE) != 0) return ST_AUTH_FAILED;
    const uint8_t* trailer = trailer_of(card, block);
    const uint8_t* stored = key_type == MF_KEY_B ? trailer + 10 : trailer;
    if (memcmp(stored, key, MF_KEY_SIZE) != 0) return ST_AUTH_FAILED;
    card.auth_sector = classic_sector_of(block);
    card.auth_key_b = key_type == MF_KEY_B;
    return ST_OK;
}

static uint8_t check_block(const Card& card, uint8_t block) {
    if (block >= mf_block_count(card)) return ST_BAD_PARAMETER;
    if (card.auth_sector != classic_sector_of(block) && card.auth_sector != MF_ALL_SECTORS) return ST_NOT_AUTHENTICATED;
    if (key_b_unusable(card, block)) return ST_ACCESS_DENIED;
    return ST_OK;
}

uint8_t mf_read(const Card& card, uint8_t block, uint8_t* out) {
    uint8_t status = check_block(card, block);
    if (status != ST_OK) return status;
    const uint8_t* stored = card.blocks[block];
    int condition = condition_of(card, block);
    if (!mf_is_trailer(block)) {
        if (!allowed(card, DATA_ACCESS[condition][0])) return ST_ACCESS_DENIED;
        memcpy(out, stored, MF_BLOCK_SIZE);
        return ST_OK;
    }
    const TrailerAccess& rule = TRAILER_ACCESS[condition];
    memset(out, 0, MF_BLOCK_SIZE);
    if (allowed(card, rule.access_read)) memcpy(out + 6, stored + 6, 4);
    if (allowed(card, rule.key_b_read)) memcpy(out + 10, stored + 10, MF_KEY_SIZE);
    return ST_OK;
}

uint8_t mf_write(Card& card, uint8_t block, const uint8_t* data) {
    uint8_t status = check_block(card, block);
    if (status != ST_OK) return status;
    if (block == 0) return ST_ACCESS_DENIED;
    uint8_t* stored = card.blocks[block];
    int condition = condition_of(card, block);
    if (!mf_is_trailer(block)) {
        if (!allowed(card, DATA_ACCESS[condition][1])) return ST_ACCESS_DENIED;
        memcpy(stored, data, MF_BLOCK_SIZE);
        return ST_OK;
    }
    // A trailer is written part by part; parts the key may not write keep their value.
    const TrailerAccess& rule = TRAILER_ACCESS[condition];
    bool key_a = allowed(card, rule.key_a_write);
    bool access = allowed(card, rule.access_write);
    bool key_b = allowed(card, rule.key_b_write);
    if (!key_a && !access && !key_b) return ST_ACCESS_DENIED;
    // Access bits that do not check would lock the sector for good.
    if (access && !mf_access_valid(data + 6)) return ST_BAD_PARAMETER;
    if (key_a) memcpy(stored, data, MF_KEY_SIZE);
    if (access) memcpy(stored + 6, data + 6, 4);
    if (key_b) memcpy(stored + 10, data + 10, MF_KEY_SIZE);
    return ST_OK;
}
