// The state one run of the battery carries from check to check, and the few steps every
// check is built from.
#pragma once

#include <string>
#include <vector>

#include "check/answer_rules.h"
#include "check/check.h"

struct TypeACard {
    ByteList uid;
    uint8_t sak;
};

struct CheckRun {
    ReaderLink* link;
    const CheckOptions* options;
    CheckReport* report;
    const char* check;               // the check running, for the exchanges in the report
    bool logging;                    // off while timing: those go to the charts instead
    int unanswered;                  // commands in a row that got no answer
    std::vector<TypeACard> cards_a;  // the Type A cards seen so far, in the order seen
    bool all_found;                  // the anticollision check found every Type A card
    std::vector<ByteList> pupis;     // the Type B cards seen so far
    int losers_stay;                 // whether cards that lose a SELECT stay READY: -1 not
                                     // known yet, 0 they fall back, 1 they stay
    // What the run's own commands did to the Type A cards, read off every answer: the card
    // selected last, the request that woke the cards a SELECT takes, the cards seen answering
    // a REQA (so not halted then) and those the run halted (HLTA or DESELECT while selected).
    ByteList selected;
    uint8_t woken_by;
    std::vector<ByteList> seen_idle, halted;
    ByteList overwritten;            // what the operator's block held while the check has it
                                     // overwritten; empty when it holds its own content
    int stop = 0;                    // the signal that asked the run to stop, 0 while none
    bool holding = false;            // stop signals held (host/stop_signal.h) while the block is overwritten
    std::string journal;             // the block journal's entry for it, "" for none
    std::string port_failed;         // the port's words once a write or read on it failed: the
                                     // run stops there, "" while it works
};

// Whether the run saw this card answer a REQA and never halted it since: REQA must still
// find it (a card once halted only goes back to HALT, but only the run halts cards).
bool idle_unless_halted_by_others(const CheckRun& run, const ByteList& uid);

// A check: PASS, FAIL or SKIP (CheckVerdict), with what was seen in seen.
typedef int (*CheckFunction)(CheckRun& run, std::string& seen);

struct Check {
    const char* name;
    const char* needs;  // what it needs in the field, for --help and the report
    CheckFunction run;
    bool needs_card;    // it judges the module with a card; when all of these skip, no card is in the field
};

const char* check_command_name(uint8_t code);

// Once a stop was asked for, nothing more goes out (a port error comes back at once), but
// for the restore of the block while it is overwritten.
LinkAnswer send(CheckRun& run, uint8_t code, const ByteList& data = ByteList());
// A frame the check broke on purpose; what names it in the report.
LinkAnswer send_raw(CheckRun& run, const char* what, const ByteList& bytes);

inline bool answered(const LinkAnswer& a) { return a.result == LINK_ANSWER; }
inline bool succeeded(const LinkAnswer& a) { return a.result == LINK_ANSWER && a.status == 0; }
// "SELECT 00 28 A4 3B 1C 72 01", "HLTA 01", "REQB: no answer", "MF_READ: bad CHK".
std::string outcome(uint8_t code, const LinkAnswer& a);

// Verdicts with what was seen.
int fail(std::string& seen, const std::string& why);
int skip(std::string& seen, const std::string& why);
int pass(std::string& seen, const std::string& what);

// The field state the checks set up for themselves, with the module's own commands. Real
// cards take a request as an unexpected frame while READY or ACTIVE, and a card once halted
// only ever goes back to HALT; the steps below hold under either way of taking requests and
// whether the cards that lose a SELECT fall back at once or stay READY.

// REQA, then SELECT until none is selected: every Type A card that is not halted is IDLE
// afterwards. The REQA is an unexpected frame to an awake card, which falls back, and wakes
// the IDLE ones; each SELECT's anticollision frame makes the card selected before fall back
// and selects one still READY. No HLTA: a module need not send one while it has no card
// selected, and the READY cards would never hear it. "" when done, else the command that
// got no answer.
std::string rest_type_a(CheckRun& run);

// REQA or WUPA; "" when it was answered with no card or with a sound ATQA, else what was
// wrong (the fault to FAIL with).
std::string request(CheckRun& run, uint8_t code, LinkAnswer& a);

// A Type B card seen, noted in pupis once.
void note_pupi(CheckRun& run, const ByteList& pupi);
// A Type A card seen, noted in cards_a once.
void note_card(CheckRun& run, const TypeACard& card);
// Whether the list holds the UID (or PUPI), and whether a card of the list has the UID.
bool listed(const std::vector<ByteList>& list, const ByteList& uid);
bool has_card(const std::vector<TypeACard>& cards, const ByteList& uid);
// SELECT after a request; the card it gave is noted. "" when it answered 00 with a whole
// answer, or failed (none READY, or an error: the caller knows whether a card must have been
// READY); else what was wrong. *card gets the card when one was selected.
std::string select_card(CheckRun& run, LinkAnswer& a, TypeACard* card);

// Makes the card with this UID the selected (ACTIVE) one, whatever state the field was left
// in: WUPA and SELECT give the card that wins among all; the next are reached with WUPA again
// while that one is still selected (it falls back silent), or with a second SELECT where the
// cards that lose stay READY; an idle card after those by halting the ones before it.
// CHECK_PASS when selected; SKIP (why in seen) when no wake-up reaches it; FAIL when the
// module's answers broke on the way.
int reach_card(CheckRun& run, const ByteList& uid, std::string& seen);
// The cards the wake-ups reach, noted in cards_a, without halting any. CHECK_PASS, SKIP when
// no Type A card answers WUPA, FAIL when the answers broke.
int survey_type_a(CheckRun& run, std::string& seen);
// Selects a Type A card whose SAK has all of sak_bits, from the cards seen (surveying first
// when the anticollision check has not listed them all), trying each such card until one is
// reached. CHECK_PASS with card set and selected; SKIP saying which card is missing and among
// what, or why none could be reached; FAIL when the module's answers broke on the way.
int select_kind(CheckRun& run, uint8_t sak_bits, const char* kind, TypeACard& card, std::string& seen);
// The Type A cards seen, "A4 3B 1C 72, 5E 82 D9 10".
std::string uid_list(const std::vector<TypeACard>& cards);
// SKIP for a check that needs IDLE cards: "the cards are halted: take them out of the field
// and back" when WUPA finds a card REQA did not, else that there is no Type A card.
int skip_no_idle_card(CheckRun& run, const LinkAnswer& reqa, std::string& seen);

// Notes that the operator's block of the card uid, which held original, is about to be
// overwritten: the stop signals are held and the original is in the block journal
// (check/block_journal.h) before it returns "". Else why nothing may be written: a stop was
// asked for, or the block still waits for an earlier restore. block_restored when the
// restore was read back (the journal's entry goes); overwrite_ended when the restore
// failed (the entry stays, for the next run, and run.overwritten for the report).
std::string begin_overwrite(CheckRun& run, const ByteList& uid, const ByteList& original);
void block_restored(CheckRun& run);
void overwrite_ended(CheckRun& run);
// Whether a stop was asked for (SIGINT, SIGTERM); notes it in run.stop.
bool stop_requested(CheckRun& run);

// The operator's key (--key).
ByteList key_bytes(const CheckRun& run);
// MF_AUTH's data: key A, block, key, UID; with no UID, REQ_SEL_AUTH_READ's.
ByteList auth_data(int block, const ByteList& key, const ByteList& uid);
// n data bytes of an answer from byte `from` on, fewer where the answer is short.
ByteList data_of(const LinkAnswer& a, size_t from, size_t n);
