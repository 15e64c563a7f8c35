// The simulator's deck loader over any text (meant to be JSON): it refuses with a message
// or gives cards that keep the deck's rules (no UID or PUPI twice among cards of one type,
// applications that fit the longest answer frame), and a field of those cards answers the
// requests with frames the tester can take in.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/answer_frame_check.h"
#include "reader/reader_protocol.h"
#include "sim/card.h"
#include "sim/commands.h"
#include "sim/deck.h"
#include "sim/field.h"

namespace {

void send(Field& field, const std::vector<uint8_t>& data, uint8_t code) {
    uint8_t frame[FRAME_BUFFER_SIZE];
    const uint32_t n = build_frame(code, (uint32_t)data.size(), data.data(), frame);
    check(n > 0);
    check_answer_frame(answer_frame(field, frame, n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<Card> cards;
    std::string error;
    if (!load_deck(text, &cards, &error)) {
        check(!error.empty());
        return 0;
    }
    // The same text gives the same deck.
    std::vector<Card> again;
    check(load_deck(text, &again, &error));
    check(again.size() == cards.size());
    for (size_t i = 0; i < cards.size(); ++i) {
        check(cards[i].type_b == again[i].type_b);
        check(memcmp(cards[i].id, again[i].id, ID_SIZE) == 0);
        for (const Application& a : cards[i].applications) check(a.fci.size() <= 250 && a.name.size() <= 16);
    }
    if (cards.size() <= 64)
        for (size_t i = 0; i < cards.size(); ++i)
            for (size_t j = i + 1; j < cards.size(); ++j)
                check(cards[i].type_b != cards[j].type_b || memcmp(cards[i].id, cards[j].id, ID_SIZE) != 0);
    // A field of these cards answers every request with a well-formed frame.
    Field field;
    field.cards = cards;
    send(field, {}, CMD_WUPA);
    send(field, {}, CMD_SELECT);
    send(field, {}, CMD_RATS);
    send(field, {0x60, 0x04, 0x3C, 0x5A, 0x7E, 0x91, 0xB4, 0xD2}, CMD_REQ_SEL_AUTH_READ);
    send(field, {}, CMD_WUPB);
    send(field, {}, CMD_REQB);
    return 0;
}
