#include "check/check_run.h"

#include <algorithm>
#include <cstdio>

#include "check/block_journal.h"
#include "frames/answer_decode.h"
#include "host/state_files.h"
#include "host/stop_signal.h"

// reader_command_name gives null for a code it does not know; the callers build strings from the
// result, so it must not be null.
const char* check_command_name(uint8_t code) {
    const char* name = reader_command_name(code);
    return name ? name : "unknown";
}

bool listed(const std::vector<ByteList>& list, const ByteList& uid) {
    for (const ByteList& u : list)
        if (u == uid) return true;
    return false;
}

static void add_once(std::vector<ByteList>& list, const ByteList& uid) {
    if (!listed(list, uid)) list.push_back(uid);
}

static void remove_from(std::vector<ByteList>& list, const ByteList& uid) {
    // Each erase moves the next element into place i, so i steps back before the loop adds one. At
    // i = 0 it wraps around and the ++ brings it back to 0, which is well defined for size_t.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == uid) list.erase(list.begin() + (long)i--);
}

// What the command did to the cards, as far as its answer tells. A request or SELECT is
// an unexpected frame to the card selected before (ISO/IEC 14443-3: it falls back), so
// whatever its answer, no card is selected after it but the one a SELECT gave.
static void follow_cards(CheckRun& run, uint8_t code, const LinkAnswer& a) {
    if (!answered(a)) return;
    switch (code) {
    case CMD_REQA:
    case CMD_WUPA:
        run.selected.clear();
        run.woken_by = a.status == 0 ? code : 0;
        break;
    case CMD_SELECT:
        run.selected.clear();
        if (a.status != 0 || a.data.size() < 5) break;
        run.selected = ByteList(a.data.begin() + 1, a.data.begin() + 5);
        if (run.woken_by == CMD_REQA) {
            add_once(run.seen_idle, run.selected);
            remove_from(run.halted, run.selected);
        }
        break;
    case CMD_REQ_SEL_AUTH_READ:  // its own REQA and SELECT
        run.selected.clear();
        if (a.status != 0 || a.data.size() < 4) break;
        run.selected = ByteList(a.data.begin(), a.data.begin() + 4);
        add_once(run.seen_idle, run.selected);
        break;
    case CMD_ATTRIB:
        if (a.status == 0) run.selected.clear();
        break;
    case CMD_HLTA:
    case CMD_DESELECT:
        // Halted as far as the run can tell: a module need not say whether its card heard it.
        if (a.status == 0 && !run.selected.empty()) add_once(run.halted, run.selected);
        break;
    default: break;
    }
}

bool idle_unless_halted_by_others(const CheckRun& run, const ByteList& uid) {
    // True for a card met in IDLE that this run has not halted since, as far as the answers
    // showed.
    return listed(run.seen_idle, uid) && !listed(run.halted, uid);
}

static LinkAnswer logged(CheckRun& run, const char* what, LinkAnswer a) {
    // Counts timeouts in a row: any other result, even a bad checksum, sets it back to 0.
    // run_module_check uses it to decide whether to probe the module.
    run.unanswered = a.result == LINK_TIMEOUT ? run.unanswered + 1 : 0;
    run.report->line_ms_total += line_ms(run.link->baud, (uint32_t)(a.sent.size() + a.received.size()));
    if (run.logging)
        run.report->exchanges.push_back(
            CheckExchange{run.check, what, a.sent, a.received, a.result, a.status, a.ms});
    return a;
}

bool stop_requested(CheckRun& run) {
    // The first signal seen is kept, so the run reports that one even if another follows.
    if (run.stop == 0) run.stop = stop_signal_requested();
    return run.stop != 0;
}

std::string begin_overwrite(CheckRun& run, const ByteList& uid, const ByteList& original) {
    // Held first: no stop can come between the look at the flags and the write.
    stop_signal_hold();
    if (run.stop == 0) run.stop = stop_signal_noted();
    std::string why = run.stop != 0 ? "stopped" : "";
    const std::string block = "block " + std::to_string(run.options->block);
    // An earlier overwrite not put back: what the block holds now is the check's, not the card's.
    if (why.empty() && !run.overwritten.empty()) why = block + " still holds the check's data: not written again";
    std::vector<PendingEntry> pending;
    std::string error;
    if (why.empty() && journal_pending(&pending, &error))
        for (const PendingEntry& p : pending)
            if (p.readable && !p.live && p.entry.uid == uid && p.entry.block == run.options->block)
                why = block + " of card " + hex_bytes(uid) + " waits to be put back from the journal (" + p.path +
                      "): not written again";
    if (!why.empty()) {
        stop_signal_let_go();
        return why;
    }
    JournalEntry entry{uid, run.options->block, original, current_process_id(), run.options->port,
                       iso8601_utc(time(nullptr))};
    run.journal = journal_record(entry, &error);
    if (run.journal.empty())
        run.report->journal.push_back("no journal for " + block + " of card " + hex_bytes(uid) + " (" + error +
                                      "): a run cut off while it is overwritten would not put it back");
    run.holding = true;
    run.overwritten = original;
    return "";
}

void overwrite_ended(CheckRun& run) {
    if (!run.holding) return;
    stop_signal_let_go();
    run.holding = false;
    // Not put back: the entry stays for the run that can.
    if (!run.journal.empty())
        run.report->journal.push_back("the journal keeps what the block held (" + run.journal +
                                      "): the next vmr410 check with the card in the field puts it back");
}

void block_restored(CheckRun& run) {
    std::string error;
    if (!run.journal.empty() && !journal_clear(run.journal, &error))
        run.report->journal.push_back("the journal keeps the block put back: " + error);
    run.journal.clear();
    run.overwritten.clear();
    overwrite_ended(run);
}

// What a command gets once the run stops: nothing went out.
static LinkAnswer not_sent() {
    // This answer bypasses logged, so it adds no exchange, no line time and no change to the
    // timeout count.
    LinkAnswer a{};
    a.result = LINK_PORT_ERROR;
    return a;
}

// A port that failed stays failed for the run: its words are kept, and nothing more is sent
// but the restore of an overwritten block, which may still get through.
static LinkAnswer port_checked(CheckRun& run, LinkAnswer a) {
    if (a.result == LINK_PORT_ERROR && run.port_failed.empty()) {
        const char* why = port_error_text();
        run.port_failed = why != nullptr && *why != '\0' ? why : "the port failed";
    }
    return a;
}

static bool sending_ended(CheckRun& run) {
    return (stop_requested(run) || !run.port_failed.empty()) && !run.holding;
}

LinkAnswer send(CheckRun& run, uint8_t code, const ByteList& data) {
    static const uint8_t none[1] = {0};
    if (sending_ended(run)) return not_sent();
    LinkAnswer a = port_checked(run, link_command(*run.link, code, data.empty() ? none : data.data(),
                                                  (uint32_t)data.size(), run.options->timeout_ms));
    follow_cards(run, code, a);
    return logged(run, check_command_name(code), a);
}

LinkAnswer send_raw(CheckRun& run, const char* what, const ByteList& bytes) {
    if (sending_ended(run)) return not_sent();
    return logged(run, what, port_checked(run, link_raw(*run.link, bytes.data(), (uint32_t)bytes.size(),
                                                        run.options->timeout_ms)));
}

std::string outcome(uint8_t code, const LinkAnswer& a) {
    std::string text = check_command_name(code);
    switch (a.result) {
    case LINK_ANSWER: break;
    case LINK_TIMEOUT: return text + ": no answer";
    case LINK_CHECKSUM: return text + ": bad CHK";
    default: return text + ": port error";
    }
    char status[4];
    // Two hex digits, so a status of 1 reads 01; the data follows only when there is some.
    snprintf(status, sizeof status, "%02X", a.status);
    text += " ";
    text += status;
    if (!a.data.empty()) text += " " + hex_bytes(a.data);
    return text;
}

int fail(std::string& seen, const std::string& why) {
    seen = why;
    return CHECK_FAIL;
}
int skip(std::string& seen, const std::string& why) {
    seen = why;
    return CHECK_SKIP;
}
int pass(std::string& seen, const std::string& what) {
    seen = what;
    return CHECK_PASS;
}

enum { MAX_CARDS = 16 };

bool has_card(const std::vector<TypeACard>& cards, const ByteList& uid) {
    for (const TypeACard& c : cards)
        if (c.uid == uid) return true;
    return false;
}

std::string uid_list(const std::vector<TypeACard>& cards) {
    std::string uids;
    for (const TypeACard& c : cards) uids += (uids.empty() ? "" : ", ") + hex_bytes(c.uid);
    return uids;
}

std::string rest_type_a(CheckRun& run) {
    LinkAnswer a = send(run, CMD_REQA);
    if (!answered(a)) return outcome(CMD_REQA, a);
    // A REQA no card answered found no IDLE card, and every awake card fell back on it.
    std::vector<ByteList> selected;
    for (int i = 0; a.status == 0 && i <= MAX_CARDS; ++i) {
        a = send(run, CMD_SELECT);
        if (!answered(a)) return outcome(CMD_SELECT, a);
        const ByteList uid = data_of(a, 1, 4);
        if (a.status == 0 && listed(selected, uid)) break;  // it selects one card whatever the state
        selected.push_back(uid);
    }
    return "";
}

// "" means the answer is well formed, not that a card answered: a nonzero status gives "" too, and
// the caller reads it from a.
std::string request(CheckRun& run, uint8_t code, LinkAnswer& a) {
    a = send(run, code);
    if (!answered(a)) return outcome(code, a);
    if (a.status != 0) return "";
    const std::string fault = atqa_fault(a.data);
    return fault.empty() ? "" : outcome(code, a) + ": " + fault;
}

void note_pupi(CheckRun& run, const ByteList& pupi) { add_once(run.pupis, pupi); }

void note_card(CheckRun& run, const TypeACard& card) {
    if (!has_card(run.cards_a, card.uid)) run.cards_a.push_back(card);
}

std::string select_card(CheckRun& run, LinkAnswer& a, TypeACard* card) {
    a = send(run, CMD_SELECT);
    if (!answered(a)) return outcome(CMD_SELECT, a);
    // No card READY or an error: the module's values do not say which, the caller knows
    // from the request before whether a card must have been READY.
    if (a.status != 0) return "";
    if (a.data.size() < 6) return outcome(CMD_SELECT, a);
    const TypeACard selected{data_of(a, 1, 4), a.data[0]};
    note_card(run, selected);
    if (card) *card = selected;
    return "";
}

// The wake-ups that halt no card: from rest, WUPA and SELECT, then the next card by SELECT
// (cards that lose stay READY) or by WUPA while the first is selected (they fell back).
// Stops at target when one is given: CHECK_PASS with it selected. SKIP when the cards ran
// out, reached holding the cards met; FAIL (why in seen) when an answer broke.
static int wake_walk(CheckRun& run, const ByteList* target, std::vector<TypeACard>& reached, std::string& seen) {
    LinkAnswer a;
    TypeACard card;
    std::string fault = rest_type_a(run);
    if (!fault.empty()) return fail(seen, fault);
    fault = request(run, CMD_WUPA, a);
    if (!fault.empty()) return fail(seen, fault);
    if (a.status != 0) return skip(seen, "no Type A card answered WUPA");
    const std::string after_wupa = "after WUPA " + hex_bytes(a.data) + ": ";
    fault = select_card(run, a, &card);
    if (!fault.empty() || a.status != 0) return fail(seen, after_wupa + (fault.empty() ? outcome(CMD_SELECT, a) : fault));
    const TypeACard first = card;
    reached.push_back(card);
    if (target && card.uid == *target) return CHECK_PASS;
    if (run.losers_stay != 0) {
        for (int i = 0; i < MAX_CARDS; ++i) {
            fault = select_card(run, a, &card);
            if (!fault.empty()) return fail(seen, "SELECT after " + hex_bytes(reached.back().uid) + ": " + fault);
            if (a.status != 0 || has_card(reached, card.uid)) break;
            reached.push_back(card);
            run.losers_stay = 1;
            if (target && card.uid == *target) return CHECK_PASS;
        }
        if (run.losers_stay == 1) return CHECK_SKIP;
        // Nothing more was READY: the cards that lost fell back, or there is one card. The
        // first one is selected again for the wake-up below.
        if (!(fault = request(run, CMD_WUPA, a)).empty()) return fail(seen, fault);
        if (a.status != 0) return fail(seen, "WUPA after SELECT of " + hex_bytes(first.uid) + ": " + outcome(CMD_WUPA, a));
        fault = select_card(run, a, &card);
        if (!fault.empty() || a.status != 0) return fail(seen, after_wupa + (fault.empty() ? outcome(CMD_SELECT, a) : fault));
    }
    // The selected card takes this WUPA as unexpected and falls back without answering it.
    if (!(fault = request(run, CMD_WUPA, a)).empty()) return fail(seen, fault);
    if (a.status != 0) return CHECK_SKIP;
    fault = select_card(run, a, &card);
    if (!fault.empty()) return fail(seen, "SELECT after the second WUPA: " + fault);
    if (a.status != 0 || has_card(reached, card.uid)) return CHECK_SKIP;
    reached.push_back(card);
    run.losers_stay = 0;
    return target && card.uid == *target ? CHECK_PASS : CHECK_SKIP;
}

int survey_type_a(CheckRun& run, std::string& seen) {
    std::vector<TypeACard> reached;
    const int verdict = wake_walk(run, nullptr, reached, seen);
    // wake_walk ends with CHECK_SKIP when it simply ran out of cards, so for a survey any card
    // reached makes that a pass. With none reached, the skip and its reason stand.
    if (verdict == CHECK_FAIL || reached.empty()) return verdict;
    return CHECK_PASS;
}

int reach_card(CheckRun& run, const ByteList& uid, std::string& seen) {
    const std::string card = "card " + hex_bytes(uid);
    std::vector<TypeACard> reached;
    int verdict = wake_walk(run, &uid, reached, seen);
    if (verdict == CHECK_FAIL) return fail(seen, card + " not reached: " + seen);
    if (verdict == CHECK_PASS) return verdict;
    // An idle card behind those: the ones before it are halted, one at a time.
    LinkAnswer a;
    TypeACard found;
    const std::string unrested = rest_type_a(run);
    if (!unrested.empty()) return fail(seen, card + " not reached: " + unrested);
    for (int i = 0; i < MAX_CARDS; ++i) {
        std::string fault = request(run, CMD_REQA, a);
        if (fault.empty() && a.status == 0) fault = select_card(run, a, &found);
        if (!fault.empty()) return fail(seen, card + " not reached: " + fault);
        if (a.status != 0) break;
        if (found.uid == uid) return CHECK_PASS;
        if (!answered(a = send(run, CMD_HLTA))) return fail(seen, card + " not reached: " + outcome(CMD_HLTA, a));
    }
    if (reached.empty()) return skip(seen, card + " cannot be reached: no Type A card answers WUPA");
    return skip(seen, card + " cannot be reached: WUPA and SELECT give " + uid_list(reached) +
                          " and no other, and no idle card is left; take the cards out of the field and back");
}

int select_kind(CheckRun& run, uint8_t sak_bits, const char* kind, TypeACard& card, std::string& seen) {
    std::string first_skip;
    for (int surveyed = 0; surveyed < 2; ++surveyed) {
        // A copy, because reach_card can add cards to run.cards_a through note_card, and growing
        // that vector would invalidate the loop's iterators.
        const std::vector<TypeACard> cards = run.cards_a;
        for (const TypeACard& c : cards) {
            // All the asked bits must be set: for 0x20, a SAK of 0x28 matches and 0x08 does not.
            if ((c.sak & sak_bits) != sak_bits) continue;
            std::string why;
            const int reached = reach_card(run, c.uid, why);
            if (reached == CHECK_PASS) {
                card = c;
                return CHECK_PASS;
            }
            // A broken answer ends the search at once, while a card that cannot be reached lets
            // the next one of its kind be tried; the first such reason is the one reported.
            if (reached == CHECK_FAIL) return fail(seen, why);
            if (first_skip.empty()) first_skip = why;
        }
        if (!first_skip.empty()) return skip(seen, first_skip);
        // The first pass uses the cards already known, and a survey is made only if none was of
        // this kind. The second pass then looks at the longer list, and there is no third.
        if (run.all_found || surveyed) break;
        if (survey_type_a(run, seen) == CHECK_FAIL) return CHECK_FAIL;
    }
    const std::string needed = std::string(kind) + " needed";
    if (run.cards_a.empty()) return skip(seen, "no Type A card in the field: " + needed);
    if (run.all_found) return skip(seen, "no " + std::string(kind) + " in the field (Type A cards " + uid_list(run.cards_a) + ")");
    return skip(seen, "no " + std::string(kind) + " among the Type A cards reached (" + uid_list(run.cards_a) +
                          "); one halted behind them cannot be woken: take the cards out of the field and back");
}

int skip_no_idle_card(CheckRun& run, const LinkAnswer& reqa, std::string& seen) {
    LinkAnswer wupa;
    // WUPA also wakes halted cards, so an answer here after a fruitless REQA means the cards are
    // present but halted.
    const std::string fault = request(run, CMD_WUPA, wupa);
    if (!fault.empty()) return fail(seen, fault);
    if (wupa.status == 0)
        return skip(seen, outcome(CMD_REQA, reqa) + " but WUPA " + hex_bytes(wupa.data) +
                              ": the cards are halted: take them out of the field and back");
    return skip(seen, "no Type A card in the field");
}

ByteList key_bytes(const CheckRun& run) {
    return ByteList(run.options->key, run.options->key + 6);
}

ByteList auth_data(int block, const ByteList& key, const ByteList& uid) {
    // Twelve bytes: key type, block, six of key, four of UID. The block fits a byte because
    // block_error keeps the option below 64.
    ByteList data = {MF_KEY_A, (uint8_t)block};
    for (uint8_t b : key) data.push_back(b);
    for (uint8_t b : uid) data.push_back(b);
    return data;
}

ByteList data_of(const LinkAnswer& a, size_t from, size_t n) {
    // Clips instead of failing: from 1 with n 4 gives four bytes out of six, two out of three, and
    // none out of one. A caller that needs the full length must check it, as select_card does.
    if (a.data.size() < from) return ByteList();
    const size_t end = std::min(a.data.size(), from + n);
    return ByteList(a.data.begin() + (long)from, a.data.begin() + (long)end);
}
