// A reader module with one card or several, for the driver's logic: each card keeps the
// ISO/IEC 14443-3 states (IDLE, READY, ACTIVE, HALT), its ISO/IEC 14443-4 layer and a
// MIFARE Classic authentication, and falls back when a request reaches it READY or ACTIVE.
// With several Type A cards, every card hears every frame: a request wakes each card by its
// own state, SELECT activates the one anticollision finds first (the lowest UID, bit by bit
// from the first byte's lowest bit) and the others that were READY fall back, as in a field.
// `fallback_answers` picks whether a card that falls back on a request then answers it (an
// older simulator's reading) or stays silent until the next one.
#pragma once

#include <cstring>
#include <vector>

#include "pcsc/module_port.h"
#include "reader/command_set.h"

enum FakeState { FAKE_IDLE, FAKE_READY, FAKE_ACTIVE, FAKE_HALT };

struct FakeCard {
    bool type_b = false;
    uint8_t id[4] = {0xA4, 0x3B, 0x1C, 0x72};
    uint8_t sak = 0x08;
    std::vector<uint8_t> ats;  // empty: no ISO/IEC 14443-4
    uint8_t bit_rate = 0x00, protocol = 0x81;
    uint8_t key_a[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t blocks[256][16] = {};  // room for a 4K
    // Its state in the field.
    bool in_field = true;
    FakeState state = FAKE_IDLE;
    bool woken_from_halt = false;
    bool iso4 = false;
    int auth_sector = -1;
};

struct FakeModule {
    FakeCard card;               // the first card
    std::vector<FakeCard> more;  // the others in the field, if any
    bool fallback_answers = false;
    bool dead = false;          // every command times out
    double clock_ms = 0;        // advances 1 ms a command; tests move it on
    std::vector<uint8_t> codes; // every command code sent
    // Only the APDUs that reached a card in its session, not those refused for lack of one.
    std::vector<std::vector<uint8_t>> apdus;

    ModulePort port() { return ModulePort{this, command_hook, now_hook}; }
    size_t cards() const { return 1 + more.size(); }
    FakeCard& at(size_t i) { return i == 0 ? card : more[i - 1]; }
    // A card leaves the field, or enters it (IDLE: it was without power).
    void remove(size_t i = 0) { at(i).in_field = false; }
    void add(size_t i = 0) {
        FakeCard& c = at(i);
        c.in_field = true;
        c.state = FAKE_IDLE;
        c.iso4 = false;
        c.auth_sector = -1;
    }
    size_t count(uint8_t code) const {
        size_t n = 0;
        for (uint8_t c : codes) n += c == code;
        return n;
    }

    // The port takes plain function pointers, so the object travels as `self`. The unnamed int is
    // the time-out, which the fake ignores.
    static void command_hook(void* self, uint8_t code, const uint8_t* data, uint32_t n, int,
                             ModuleAnswer* a) {
        static_cast<FakeModule*>(self)->run(code, data, n, a);
    }
    static double now_hook(void* self) { return static_cast<FakeModule*>(self)->clock_ms; }

    // MIFARE Classic sectors: 32 of 4 blocks, then (a 4K) 8 of 16.
    static int sector_of(uint8_t block) { return block < 128 ? block / 4 : 32 + (block - 128) / 16; }
    static void fall_back(FakeCard& c) {
        c.state = c.woken_from_halt ? FAKE_HALT : FAKE_IDLE;
        c.iso4 = false;
        c.auth_sector = -1;
    }
    static bool precedes(const FakeCard& a, const FakeCard& b) {
        for (int i = 0; i < 4; ++i)
            for (int bit = 0; bit < 8; ++bit) {
                const int x = (a.id[i] >> bit) & 1, y = (b.id[i] >> bit) & 1;
                if (x != y) return x < y;
            }
        return false;
    }
    void answer(ModuleAnswer* a, uint8_t status, std::vector<uint8_t> data = {}) {
        a->result = PORT_ANSWER;
        a->status = status;
        a->count = (uint32_t)data.size();
        if (!data.empty()) memcpy(a->data, data.data(), data.size());
    }
    // The Type A card in the field that is ACTIVE, or null.
    FakeCard* active_a() {
        for (size_t i = 0; i < cards(); ++i) {
            FakeCard& c = at(i);
            if (c.in_field && !c.type_b && c.state == FAKE_ACTIVE) return &c;
        }
        return nullptr;
    }
    FakeCard* type_b_card() {
        for (size_t i = 0; i < cards(); ++i)
            if (at(i).in_field && at(i).type_b) return &at(i);
        return nullptr;
    }
    // An unexpected frame to a READY card: it falls back.
    void ready_fall_back() {
        for (size_t i = 0; i < cards(); ++i) {
            FakeCard& c = at(i);
            if (c.in_field && !c.type_b && c.state == FAKE_READY) fall_back(c);
        }
    }

    void run(uint8_t code, const uint8_t* data, uint32_t n, ModuleAnswer* a) {
        codes.push_back(code);
        clock_ms += 1;
        *a = ModuleAnswer{};
        if (dead) {
            a->result = PORT_TIMEOUT;
            return;
        }
        FakeCard* active = active_a();
        FakeCard* b = type_b_card();
        switch (code) {
        case CMD_REQA:
        case CMD_WUPA: {
            bool answered = false;
            for (size_t i = 0; i < cards(); ++i) {
                FakeCard& c = at(i);
                if (!c.in_field || c.type_b) continue;
                if (c.state == FAKE_READY || c.state == FAKE_ACTIVE) {
                    fall_back(c);
                    if (!fallback_answers) continue;
                }
                if (c.state == FAKE_IDLE || (code == CMD_WUPA && c.state == FAKE_HALT)) {
                    c.woken_from_halt = c.state == FAKE_HALT;
                    c.state = FAKE_READY;
                    answered = true;
                }
            }
            return answered ? answer(a, 0, {0x04, 0x00}) : answer(a, 1);
        }
        case CMD_SELECT: {
            if (active) fall_back(*active);
            FakeCard* best = nullptr;
            for (size_t i = 0; i < cards(); ++i) {
                FakeCard& c = at(i);
                if (c.in_field && !c.type_b && c.state == FAKE_READY && (!best || precedes(c, *best))) best = &c;
            }
            if (!best) return answer(a, 1);
            best->state = FAKE_ACTIVE;
            ready_fall_back();
            return answer(a, 0, {best->sak, best->id[0], best->id[1], best->id[2], best->id[3],
                                 (uint8_t)(best->ats.empty() ? 0 : 1)});
        }
        case CMD_HLTA:
            ready_fall_back();
            if (active && !active->iso4) {
                active->state = FAKE_HALT;
                active->auth_sector = -1;
                return answer(a, 0);
            }
            return answer(a, 1);
        case CMD_RATS:
            if (!active) return answer(a, 1);
            if (active->iso4 || active->ats.empty()) return answer(a, 8);
            active->iso4 = true;
            return answer(a, 0, active->ats);
        case CMD_DESELECT: {
            FakeCard* c = active && active->iso4 ? active : (b && b->iso4 ? b : nullptr);
            if (!c) return answer(a, 1);
            c->iso4 = false;
            c->state = FAKE_HALT;
            return answer(a, 0);
        }
        case CMD_MF_AUTH: {
            if (!active) return answer(a, 1);
            if (active->iso4 || !(active->sak & 0x08)) return answer(a, 8);
            if (n != 12 || data[0] != 0x60 || memcmp(data + 2, active->key_a, 6) != 0 ||
                memcmp(data + 8, active->id, 4) != 0) {
                fall_back(*active);
                return answer(a, 2);
            }
            active->auth_sector = sector_of(data[1]);
            return answer(a, 0);
        }
        case CMD_MF_READ:
        case CMD_MF_WRITE: {
            if (!active) return answer(a, 1);
            if (active->iso4) return answer(a, 8);
            const uint8_t block = data[0];
            if (active->auth_sector < 0 || sector_of(block) != active->auth_sector) {
                fall_back(*active);
                return answer(a, 3);
            }
            if (code == CMD_MF_READ)
                return answer(a, 0, std::vector<uint8_t>(active->blocks[block], active->blocks[block] + 16));
            if (block == 0) {
                fall_back(*active);
                return answer(a, 4);
            }
            memcpy(active->blocks[block], data + 1, 16);
            return answer(a, 0);
        }
        case CMD_EXCHANGE: {
            FakeCard* c = active && active->iso4 ? active : (b && b->state == FAKE_ACTIVE ? b : nullptr);
            if (!c) return answer(a, active || b ? 8 : 1);
            apdus.emplace_back(data, data + n);
            if (n >= 2 && data[1] == 0xA4) return answer(a, 0, {0x6F, 0x01, 0xAA, 0x90, 0x00});
            return answer(a, 0, {0x6D, 0x00});
        }
        case CMD_WUPB:
            if (!b || b->state == FAKE_ACTIVE) return answer(a, 1);
            b->state = FAKE_READY;
            return answer(a, 0, {b->id[0], b->id[1], b->id[2], b->id[3], b->bit_rate, b->protocol});
        case CMD_ATTRIB:
            if (!b || b->state != FAKE_READY || memcmp(data, b->id, 4) != 0) return answer(a, 1);
            b->state = FAKE_ACTIVE;
            b->iso4 = true;
            return answer(a, 0);
        case CMD_HLTB:
            if (!b || (b->state != FAKE_READY && b->state != FAKE_ACTIVE) || memcmp(data, b->id, 4) != 0)
                return answer(a, 1);
            b->state = FAKE_HALT;
            b->iso4 = false;
            return answer(a, 0);
        default:
            return answer(a, 6);
        }
    }
};
