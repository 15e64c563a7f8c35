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
    std::vector<TypeACard> cards_a;  // the Type A cards found so far, in the order found
    TypeACard first;                 // the one card a WUPA always reaches again; no UID until
                                     // a WUPA and SELECT have given it
    ByteList overwritten;            // what the operator's block held while the check has it
                                     // overwritten; empty when it holds its own content
    int stop = 0;                    // the signal that asked the run to stop, 0 while none
};

// A check: PASS, FAIL or SKIP (CheckVerdict), with what was seen in seen.
typedef int (*CheckFunction)(CheckRun& run, std::string& seen);

struct Check {
    const char* name;
    const char* needs;  // what it needs in the field, for --help and the report
    CheckFunction run;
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

// Makes the card with this UID the selected one. WUPA and SELECT give the card that wins
// the anticollision among all; any other is reached by halting that one and taking the idle
// cards with REQA, SELECT and HLTA until it answers. CHECK_PASS when selected; SKIP (why in
// seen) when only taking the cards out of the field could reach it; FAIL when the module's
// answers broke on the way.
int reach_card(CheckRun& run, const ByteList& uid, std::string& seen);
// A Type A card whose SAK has all of sak_bits: the card WUPA reaches first when it has them,
// else the first such among the cards the anticollision check found. CHECK_PASS with card
// set; SKIP with "no KIND ..."; FAIL when the module's answers broke on the way.
int find_card(CheckRun& run, uint8_t sak_bits, const char* kind, TypeACard& card, std::string& seen);
// WUPA and SELECT: the winner of the anticollision among every card, noted as run.first.
// CHECK_PASS, SKIP when no card answers WUPA, FAIL when SELECT then does not answer.
int wake_first(CheckRun& run, std::string& seen);

// Notes that the operator's block, which held original, is about to be overwritten; false
// (and nothing to write) when a stop was asked for. The first original is kept until
// block_restored.
bool begin_overwrite(CheckRun& run, const ByteList& original);
void block_restored(CheckRun& run);
// Whether a stop was asked for (SIGINT, SIGTERM); notes it in run.stop.
bool stop_requested(CheckRun& run);

// The operator's key (--key).
ByteList key_bytes(const CheckRun& run);
// MF_AUTH's data: key A, block, key, UID; with no UID, REQ_SEL_AUTH_READ's.
ByteList auth_data(int block, const ByteList& key, const ByteList& uid);
// n data bytes of an answer from byte `from` on, fewer where the answer is short.
ByteList data_of(const LinkAnswer& a, size_t from, size_t n);
