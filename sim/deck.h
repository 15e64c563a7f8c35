// Card decks: the cards in the field, from a JSON file (format in sim/README.md) or the
// built-in default deck.
#pragma once

#include <string>
#include <vector>

#include "sim/card.h"
#include "sim/status.h"

// The default deck, in the deck format (sim/decks/default.json holds the same).
extern const char DEFAULT_DECK_JSON[];

// Parses and checks a deck. On failure returns false with a message that names the field
// ("cards[1].uid: expected 4 bytes, got 3"). A deck's "status_table" goes to *statuses
// when given (left as it was when the deck has none). deck_dir: the folder (ending in '/',
// or "") that a card's "dump" path is relative to; nullptr for a deck not read from a file,
// whose cards may not name dump files.
bool load_deck(const std::string& json_text, std::vector<Card>* cards, std::string* error,
               StatusTable* statuses = nullptr, const std::string* deck_dir = nullptr);
bool load_deck_file(const std::string& path, std::vector<Card>* cards, std::string* error,
                    StatusTable* statuses = nullptr);
std::vector<Card> default_deck();
