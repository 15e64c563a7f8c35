// Shared by the simulator's tests: frames, decks and a field to run commands against.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hextext/hex_text.h"
#include "reader/reader_protocol.h"
#include "sim/card.h"
#include "sim/commands.h"
#include "sim/deck.h"
#include "sim/status.h"

// The default deck's cards, in deck order.
const Bytes UID_PAYMENT = {0xA4, 0x3B, 0x1C, 0x72};  // MIFARE 1K + ISO/IEC 14443-4
const Bytes UID_CLASSIC = {0x5E, 0x82, 0xD9, 0x10};  // MIFARE Classic 4K
const Bytes UID_ISO4 = {0xC7, 0x19, 0x6F, 0x2B};     // ISO/IEC 14443-4 only
const Bytes PUPI = {0x3F, 0x9A, 0x52, 0xE6};         // Type B
const Bytes START_KEY = {0x3C, 0x5A, 0x7E, 0x91, 0xB4, 0xD2};

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes frame_of(uint8_t head, const Bytes& data = {}) {
    static const uint8_t none[1] = {0};
    uint8_t out[FRAME_BUFFER_SIZE];
    uint32_t n = build_frame(head, (uint32_t)data.size(), data.empty() ? none : data.data(), out);
    return Bytes(out, out + n);
}

inline std::string hex(const Bytes& bytes) { return hex_bytes(bytes.data(), bytes.size()); }

inline Bytes id_of(const Card& card) { return Bytes(card.id, card.id + ID_SIZE); }

inline Field default_field() {
    Field field;
    field.cards = default_deck();
    return field;
}

// A field with one card of each listed kind, loaded through the deck format.
inline Field field_from_deck(const std::string& json) {
    Field field;
    std::string error;
    EXPECT_TRUE(load_deck(json, &field.cards, &error)) << error;
    return field;
}

inline Answer run(Field& field, uint8_t code, const Bytes& data = {}) {
    return run_command(field, code, data.data(), data.size());
}

inline Bytes auth_data(const Bytes& key, uint8_t block, const Bytes& uid, uint8_t key_type = 0x60) {
    return join({{key_type, block}, key, uid});
}

inline Bytes write_data(uint8_t block, const Bytes& content) { return join({{block}, content}); }
