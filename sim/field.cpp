/*
 * Reads field commands, from single lines or from a timed script, and carries them out on the
 * field's cards. parse_field_command checks a line against the VERBS table and yields a
 * FieldCommand; parse_script puts a time before each and sorts them. run_field_command then
 * changes the cards through card_enter and card_leave and returns the text to show. Card numbers
 * are checked when parsed and not again when run, so both steps must see the same number of cards.
 */
#include "sim/field.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "frames/answer_decode.h"
#include "sim/option_values.h"
#include "sim/type_a.h"

static const char HELP[] =
    "field commands:\n"
    "  list        the cards and their states\n"
    "  remove N    card N leaves the field\n"
    "  add N       card N enters the field (IDLE)\n"
    "  reenter N   card N leaves and comes back (IDLE)\n"
    "  reset       field off and on: every card in the field goes to IDLE\n"
    "  quit        stop the simulator\n";

// takes_card decides whether a number must follow the word; without it, any further word is an
// error.
struct Verb {
    const char* word;
    FieldCommandKind kind;
    bool takes_card;
};
static const Verb VERBS[] = {
    {"help", FC_HELP, false},     {"list", FC_LIST, false},    {"remove", FC_REMOVE, true},
    {"add", FC_ADD, true},        {"reenter", FC_REENTER, true}, {"reset", FC_RESET, false},
    {"quit", FC_QUIT, false},
};

bool parse_field_command(const std::string& line, size_t card_count, FieldCommand* command,
                         std::string* error) {
    std::istringstream words(line);
    std::string word, number, extra;
    *command = FieldCommand{};
    // A blank line is a success with the command left at its default, which parse_script
    // recognises as FC_NONE.
    if (!(words >> word)) return true;
    for (const Verb& verb : VERBS) {
        if (word != verb.word) continue;
        command->kind = verb.kind;
        if (verb.takes_card) {
            char* end = nullptr;
            // With no number given, end stays null; the test below looks at number.empty() first
            // and so does not follow it. "2x" is refused because end stops at the x.
            long n = (words >> number) ? strtol(number.c_str(), &end, 10) : 0;
            if (number.empty() || *end != '\0' || n < 1 || (size_t)n > card_count) {
                *error = word + ": needs a card number from 1 to " + std::to_string(card_count);
                return false;
            }
            command->card = (int)n;
        }
        if (words >> extra) {
            *error = word + ": unexpected '" + extra + "'";
            return false;
        }
        return true;
    }
    *error = "unknown field command '" + word + "' (try help)";
    return false;
}

static std::string card_kind(const Card& card) {
    if (card.type_b) return "ISO/IEC 14443-4 Type B";
    return sak_kind(card.sak);
}

// The state, and for an awake card where it falls back to.
static std::string state_text(const Card& card) {
    if (!card.in_field) return "-";
    std::string state = card_state_name(card.state);
    // The halt mark is shown just in READY and ACTIVE.
    if (card.from_halt && (card.state == CARD_READY || card.state == CARD_ACTIVE)) state += " (from HALT)";
    return state;
}

// What a Type A card does when it loses a SELECT, as the deck and the module's profile say.
static const char* losing_text(const Field& field, const Card& card) {
    if (card.type_b) return "";
    return type_a_stays_ready(field, card) ? "loses: stays READY" : "loses: falls back";
}

std::string field_listing(const Field& field) {
    // The kind column is as wide as the longest kind listed.
    int kind_width = 0;
    for (const Card& card : field.cards) kind_width = std::max(kind_width, (int)card_kind(card).size());
    std::string text;
    char line[240];
    for (size_t i = 0; i < field.cards.size(); ++i) {
        const Card& card = field.cards[i];
        // Cards are numbered from 1 here, while field.selected counts from 0. The label is added
        // outside this fixed buffer, so a long one is not cut off.
        snprintf(line, sizeof line, "%c%2zu  %c  %02X %02X %02X %02X  %-*s  %-9s %-18s  %-18s",
                 field.selected == (int)i ? '*' : ' ', i + 1, card.type_b ? 'B' : 'A',
                 card.id[0], card.id[1], card.id[2], card.id[3], kind_width, card_kind(card).c_str(),
                 card.in_field ? "in field" : "out", state_text(card).c_str(), losing_text(field, card));
        text += line;
        if (!card.label.empty()) text += "  " + card.label;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        text += '\n';
    }
    return text;
}

// The index is used without a range test, so the command must come from parse_field_command with
// this field's card count.
std::string run_field_command(Field& field, const FieldCommand& command) {
    int index = command.card - 1;
    std::string card = "card " + std::to_string(command.card);
    switch (command.kind) {
    case FC_NONE: return "";
    case FC_HELP: return HELP;
    case FC_LIST: return field_listing(field);
    case FC_REMOVE:
        if (!field.cards[index].in_field) return card + " is not in the field\n";
        card_leave(field, index);
        return card + " left the field\n";
    case FC_ADD:
        if (field.cards[index].in_field) return card + " is already in the field\n";
        card_enter(field, index);
        return card + " entered the field\n";
    // Makes no test of in_field, so a card that is out simply enters, as with add.
    case FC_REENTER:
        card_enter(field, index);
        return card + " re-entered the field\n";
    case FC_RESET:
        // Cards outside the field are skipped; a reset must not bring them in.
        for (size_t i = 0; i < field.cards.size(); ++i)
            if (field.cards[i].in_field) card_enter(field, (int)i);
        return "field reset: every card in the field is IDLE\n";
    // Nothing is done here: the caller must look at the kind to stop.
    case FC_QUIT: return "";
    }
    return "";
}

// On failure *events may hold the lines before the bad one, so use it only after a true result.
bool parse_script(const std::string& text, size_t card_count, std::vector<ScriptEvent>* events,
                  std::string* error) {
    std::istringstream lines(text);
    std::string line;
    events->clear();
    for (int number = 1; std::getline(lines, line); ++number) {
        // Without a '#', find gives npos and substr keeps the whole line. Blank and comment lines
        // still count in number, so messages match the file.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string time;
        if (!(words >> time)) continue;
        Micros at = 0;
        std::string where = "line " + std::to_string(number) + ": ";
        if (!parse_amount(time, SCRIPT_S, &at)) {
            *error = where + "'" + time + "' is not a time: " + accepted(SCRIPT_S);
            return false;
        }
        // The rest of the line, with its leading space, goes to the same parser as a typed
        // command; its message gets the line number in front.
        std::string rest;
        std::getline(words, rest);
        ScriptEvent event{at, {}};
        if (!parse_field_command(rest, card_count, &event.command, error)) {
            *error = where + *error;
            return false;
        }
        if (event.command.kind == FC_NONE) {
            *error = where + "no command after the time";
            return false;
        }
        events->push_back(event);
    }
    // Stable, so commands with equal times run in the order written: a remove followed by an add
    // at the same time stays that way.
    std::stable_sort(events->begin(), events->end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.at_us < b.at_us; });
    return true;
}
