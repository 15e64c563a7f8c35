/*
 * Turns a call's result and the note it left in the slot into one log phrase, so it must run
 * before another call changes that note.
 */
#include "pcsc/slot_reason.h"

#include <cstdio>

#include "frames/answer_decode.h"
#include "hextext/hex_text.h"

namespace {

std::string command_words(uint8_t code) {
    const char* name = reader_command_name(code);
    if (name != nullptr) return name;
    // Fits a code without a name: 0x7F gives "command 7F", ten characters and the terminator.
    char text[16];
    snprintf(text, sizeof text, "command %02X", code);
    return text;
}

}  // namespace

std::string card_words(const CardInfo& card) {
    return std::string(card.type_b ? "Type B card " : "card ") + hex_bytes(card.id, 4);
}

std::string slot_reason(const CardSlot& slot, SlotResult r) {
    const SlotNote& note = slot.note;
    std::string other;
    // Stays empty unless another card answered, so the card-loss phrases below can append it
    // unconditionally.
    if (note.other) other = "; " + card_words(note.other_card) + " answered in its place";
    switch (r) {
    case SLOT_OK:
        if (note.gone) return card_words(slot.card) + " did not answer: it left" + other;
        return "";
    case SLOT_NO_CARD:
        // The id is quoted only while the slot knows its card; otherwise the next line reports the
        // loss without one.
        if (note.gone && slot.known) return card_words(slot.card) + " did not answer: it left" + other;
        if (note.gone) return "the card did not answer: it left" + other;
        return "no card answered" + other;
    case SLOT_TIMEOUT:
        return "no answer to " + command_words(note.code) + " within " + std::to_string(note.timeout_ms) + " ms";
    case SLOT_LINE_ERROR:
        // Tested first, since here note.code is the command that was not sent.
        if (note.gave_up) return "gave up after " + std::to_string(CALL_COMMANDS) + " commands, before " + command_words(note.code);
        // Code 0 marks a short answer, and must be caught before command_words words it as a
        // command.
        if (note.code == 0) return "an answer too short for its command";
        return "the line failed, or the answer was damaged, at " + command_words(note.code);
    case SLOT_CARD_ERROR:
        return "the module refused a command the exchange needed";
    case SLOT_BAD_APDU:
        return "no APDU, or one longer than the module's frame carries";
    }
    // Reached only by a value outside the cases above.
    return "";
}
