// A reader module with one card, for the driver's logic: the card keeps the ISO/IEC
// 14443-3 states (IDLE, READY, ACTIVE, HALT), its ISO/IEC 14443-4 layer and a MIFARE
// Classic authentication, and falls back when a request reaches it READY or ACTIVE.
// `fallback_answers` picks whether it then answers that request (an older simulator's
// reading) or stays silent until the next one.
#pragma once

#include <cstring>
#include <vector>

#include "pcsc/module_port.h"
#include "reader/command_set.h"

struct FakeCard {
    bool type_b = false;
    uint8_t id[4] = {0xA4, 0x3B, 0x1C, 0x72};
    uint8_t sak = 0x08;
    std::vector<uint8_t> ats;  // empty: no ISO/IEC 14443-4
    uint8_t bit_rate = 0x00, protocol = 0x81;
    uint8_t key_a[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t blocks[256][16] = {};  // room for a 4K
};

enum FakeState { FAKE_IDLE, FAKE_READY, FAKE_ACTIVE, FAKE_HALT };

struct FakeModule {
    FakeCard card;
    bool in_field = true;
    bool fallback_answers = false;
    FakeState state = FAKE_IDLE;
    bool woken_from_halt = false;
    bool iso4 = false;
    int auth_sector = -1;
    bool dead = false;          // every command times out
    double clock_ms = 0;        // advances 1 ms a command; tests move it on
    std::vector<uint8_t> codes; // every command code sent
    std::vector<std::vector<uint8_t>> apdus;

    ModulePort port() { return ModulePort{this, command_hook, now_hook}; }
    void remove() { in_field = false; }
    void add() { in_field = true; state = FAKE_IDLE; iso4 = false; auth_sector = -1; }
    size_t count(uint8_t code) const {
        size_t n = 0;
        for (uint8_t c : codes) n += c == code;
        return n;
    }

    static void command_hook(void* self, uint8_t code, const uint8_t* data, uint32_t n, int,
                             ModuleAnswer* a) {
        static_cast<FakeModule*>(self)->run(code, data, n, a);
    }
    static double now_hook(void* self) { return static_cast<FakeModule*>(self)->clock_ms; }

    // MIFARE Classic sectors: 32 of 4 blocks, then (a 4K) 8 of 16.
    static int sector_of(uint8_t block) { return block < 128 ? block / 4 : 32 + (block - 128) / 16; }
    void fall_back() {
        state = woken_from_halt ? FAKE_HALT : FAKE_IDLE;
        iso4 = false;
        auth_sector = -1;
    }
    void answer(ModuleAnswer* a, uint8_t status, std::vector<uint8_t> data = {}) {
        a->result = PORT_ANSWER;
        a->status = status;
        a->count = (uint32_t)data.size();
        if (!data.empty()) memcpy(a->data, data.data(), data.size());
    }

    void run(uint8_t code, const uint8_t* data, uint32_t n, ModuleAnswer* a) {
        codes.push_back(code);
        clock_ms += 1;
        *a = ModuleAnswer{};
        if (dead) {
            a->result = PORT_TIMEOUT;
            return;
        }
        const bool here_a = in_field && !card.type_b;
        const bool here_b = in_field && card.type_b;
        switch (code) {
        case CMD_WUPA:
            if (!here_a) return answer(a, 1);
            if (state == FAKE_READY || state == FAKE_ACTIVE) {
                fall_back();
                if (!fallback_answers) return answer(a, 1);
            }
            woken_from_halt = state == FAKE_HALT;
            state = FAKE_READY;
            return answer(a, 0, {0x04, 0x00});
        case CMD_SELECT:
            if (!here_a) return answer(a, 1);
            if (state == FAKE_ACTIVE) fall_back();
            if (state != FAKE_READY) return answer(a, 1);
            state = FAKE_ACTIVE;
            return answer(a, 0, {card.sak, card.id[0], card.id[1], card.id[2], card.id[3],
                                 (uint8_t)(card.ats.empty() ? 0 : 1)});
        case CMD_HLTA:
            if (!here_a) return answer(a, 1);
            if (state == FAKE_ACTIVE && !iso4) {
                state = FAKE_HALT;
                auth_sector = -1;
                return answer(a, 0);
            }
            if (state == FAKE_READY) fall_back();
            return answer(a, 1);
        case CMD_RATS:
            if (!here_a || state != FAKE_ACTIVE) return answer(a, 1);
            if (iso4 || card.ats.empty()) return answer(a, 8);
            iso4 = true;
            return answer(a, 0, card.ats);
        case CMD_DESELECT:
            if (!in_field || !iso4) return answer(a, 1);
            iso4 = false;
            state = FAKE_HALT;
            return answer(a, 0);
        case CMD_MF_AUTH: {
            if (!here_a || state != FAKE_ACTIVE) return answer(a, 1);
            if (iso4 || !(card.sak & 0x08)) return answer(a, 8);
            if (n != 12 || data[0] != 0x60 || memcmp(data + 2, card.key_a, 6) != 0 ||
                memcmp(data + 8, card.id, 4) != 0) {
                fall_back();
                return answer(a, 2);
            }
            auth_sector = sector_of(data[1]);
            return answer(a, 0);
        }
        case CMD_MF_READ:
        case CMD_MF_WRITE: {
            if (!here_a || state != FAKE_ACTIVE) return answer(a, 1);
            if (iso4) return answer(a, 8);
            const uint8_t block = data[0];
            if (auth_sector < 0 || sector_of(block) != auth_sector) {
                fall_back();
                return answer(a, 3);
            }
            if (code == CMD_MF_READ) return answer(a, 0, std::vector<uint8_t>(card.blocks[block], card.blocks[block] + 16));
            if (block == 0) {
                fall_back();
                return answer(a, 4);
            }
            memcpy(card.blocks[block], data + 1, 16);
            return answer(a, 0);
        }
        case CMD_EXCHANGE:
            if (!in_field || state != FAKE_ACTIVE) return answer(a, 1);
            if (!iso4) return answer(a, 8);
            apdus.emplace_back(data, data + n);
            if (n >= 2 && data[1] == 0xA4) return answer(a, 0, {0x6F, 0x01, 0xAA, 0x90, 0x00});
            return answer(a, 0, {0x6D, 0x00});
        case CMD_WUPB:
            if (!here_b || state == FAKE_ACTIVE) return answer(a, 1);
            state = FAKE_READY;
            return answer(a, 0, {card.id[0], card.id[1], card.id[2], card.id[3], card.bit_rate, card.protocol});
        case CMD_ATTRIB:
            if (!here_b || state != FAKE_READY || memcmp(data, card.id, 4) != 0) return answer(a, 1);
            state = FAKE_ACTIVE;
            iso4 = true;
            return answer(a, 0);
        case CMD_HLTB:
            if (!here_b || (state != FAKE_READY && state != FAKE_ACTIVE) || memcmp(data, card.id, 4) != 0)
                return answer(a, 1);
            state = FAKE_HALT;
            iso4 = false;
            return answer(a, 0);
        default:
            return answer(a, 6);
        }
    }
};
