// The steps the MIFARE Classic commands (dump, keys, restore) take on a card: one command
// with its answer judged (a short answer fails as a refusal does), the card's activation,
// and the search of a sector's key through a list, waking the card after each refusal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/session.h"
#include "classic/dump_file.h"
#include "classic/layout.h"

struct Step {
    int outcome;         // ExitStatus of the step
    bool short_answer;   // status 00, but fewer data bytes than the command's fields
    LinkAnswer answer;
};
Step card_step(Session& session, uint8_t code, const CommandData* data = nullptr);
// A step after which the command cannot go on: no answer, or the port gone.
bool ends_card_run(int outcome);

// The card as its activation showed it.
struct CardSeen {
    uint8_t uid[4] = {};
    uint8_t atqa[2] = {};
    uint8_t sak = 0;
    bool lost = false;  // it left its session (a refusal): wake it before the next command
    std::string uid_field() const;
};

// Request and select. A card that just refused a key has left its session; REQA wakes it
// as an idle card, WUPA also as a halted one (the first try wakes halted cards too, so a
// card an earlier command halted can still be read; a second WUPA wakes a card an earlier
// run left active, which the first only sent back to IDLE). again: only the card seen before.
int card_activate(Session& session, bool again, CardSeen* card);
// The card woken again after a refusal, or the outcome to end on (its message printed).
int card_wake_again(Session& session, const char* command, CardSeen* card);

// A key as the command data builder takes it ("3C 5A 7E 91 B4 D2").
std::string key_field(const ClassicKey& key);
bool key_from_field(const std::string& field, ClassicKey* key);

// MF_AUTH with key A for block's sector.
Step card_authenticate(Session& session, const CardSeen& card, int block, const ClassicKey& key);

// Tries the keys in order on the sector, each once, waking the card after each refusal:
// the index of the key that opened it (the card then in its session), or -1. progress,
// when given, is called before each try.
struct KeySearch {
    int found = -1;
    int outcome = EXIT_ALL_OK;  // EXIT_ALL_OK, or the end of the run (no answer, port)
    uint8_t last_status = 0;    // of the last refusal
};
using KeyProgress = void (*)(void* context, int sector, size_t key, size_t keys);
KeySearch find_sector_key(Session& session, CardSeen& card, int sector, const std::vector<ClassicKey>& keys,
                          const char* command, KeyProgress progress = nullptr, void* context = nullptr);

// A key list or dump file read whole, with the message naming the file when it cannot be.
bool load_key_list(const std::string& path, std::vector<ClassicKey>* keys, std::string* error);
bool load_dump_file(const std::string& path, ClassicDump* dump, std::string* error);
