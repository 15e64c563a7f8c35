// ISO/IEC 14443-3 Type A: request, select, anticollision, halt and wake-up.
#include "check/checks.h"

enum { MAX_PASSES = 16 };

// REQA from rest: the check of the request itself and the start of those that need IDLE
// cards. CHECK_PASS with reqa answered 00; otherwise the verdict (why in seen).
static int request_idle(CheckRun& run, LinkAnswer& reqa, std::string& seen) {
    const std::string unrested = rest_type_a(run);
    if (!unrested.empty()) return fail(seen, unrested);
    const std::string fault = request(run, CMD_REQA, reqa);
    if (!fault.empty()) return fail(seen, fault);
    if (reqa.status != 0) return skip_no_idle_card(run, reqa, seen);
    return CHECK_PASS;
}

static std::string idle_cards(CheckRun& run, std::vector<TypeACard>& idle);

// Also notes the idle cards it can tell apart without halting any: a later HLTA must leave
// them idle.
int check_type_a_request(CheckRun& run, std::string& seen) {
    LinkAnswer reqa;
    const int verdict = request_idle(run, reqa, seen);
    if (verdict != CHECK_PASS) return verdict;
    std::vector<TypeACard> idle;
    const std::string fault = idle_cards(run, idle);
    if (!fault.empty()) return fail(seen, "after REQA " + hex_bytes(reqa.data) + ": " + fault);
    return pass(seen, "ATQA " + hex_bytes(reqa.data) + " (idle cards " + uid_list(idle) + ")");
}

// WUPA wakes halted cards too: this one runs on any field.
int check_type_a_select(CheckRun& run, std::string& seen) {
    const std::string unrested = rest_type_a(run);
    if (!unrested.empty()) return fail(seen, unrested);
    LinkAnswer wupa, select;
    std::string fault = request(run, CMD_WUPA, wupa);
    if (!fault.empty()) return fail(seen, fault);
    if (wupa.status != 0) return skip(seen, "no Type A card in the field");
    select = send(run, CMD_SELECT);
    if (!succeeded(select)) return fail(seen, "after WUPA " + hex_bytes(wupa.data) + ": " + outcome(CMD_SELECT, select));
    fault = select_fault(wupa.data, select.data);
    if (!fault.empty()) return fail(seen, fault);
    note_card(run, TypeACard{data_of(select, 1, 4), select.data[0]});
    return pass(seen, "SAK " + hex_bytes(data_of(select, 0, 1)) + " UID " + hex_bytes(data_of(select, 1, 4)));
}

// The idle cards known without halting any: REQA and SELECT, then SELECT again (cards that
// lose stay READY) or REQA while the first is selected (they fell back, it falls back silent).
static std::string idle_cards(CheckRun& run, std::vector<TypeACard>& idle) {
    LinkAnswer a;
    TypeACard card;
    std::string fault = rest_type_a(run);
    if (!fault.empty()) return fault;
    fault = request(run, CMD_REQA, a);
    if (fault.empty() && a.status == 0) fault = select_card(run, a, &card);
    if (!fault.empty() || a.status != 0) return fault;
    idle.push_back(card);
    for (int i = 0; i < MAX_PASSES; ++i) {
        if (!(fault = select_card(run, a, &card)).empty()) return fault;
        if (a.status != 0 || card.uid == idle.back().uid) break;
        if (has_card(idle, card.uid)) return "";
        idle.push_back(card);
    }
    if (idle.size() > 1) return "";
    if (!(fault = rest_type_a(run)).empty()) return fault;
    fault = request(run, CMD_REQA, a);
    if (fault.empty() && a.status == 0) fault = select_card(run, a, &card);
    if (fault.empty() && a.status == 0) fault = request(run, CMD_REQA, a);
    if (fault.empty() && a.status == 0) fault = select_card(run, a, &card);
    if (fault.empty() && a.status == 0 && card.uid != idle[0].uid) idle.push_back(card);
    return fault;
}

// Repeated request, SELECT, HLTA: each card once, then REQA finds nobody. The first request
// is a WUPA, so a card an earlier check halted is found too. A card that was idle before
// must be among them: an HLTA that halted it with the selected one would hide it. Leaves
// every Type A card halted, and the cards found in the run.
// A card the run saw idle and never halted that WUPA still reaches, though REQA found none:
// another card's HLTA (or DESELECT) halted it. "" when there is none.
static std::string halted_by_another(CheckRun& run) {
    const std::vector<ByteList> idle = run.seen_idle;
    for (const ByteList& uid : idle) {
        std::string why;
        if (idle_unless_halted_by_others(run, uid) && reach_card(run, uid, why) == CHECK_PASS)
            return "card " + hex_bytes(uid) + " answered REQA earlier in the run and the run never halted it, yet "
                   "REQA finds no card and WUPA wakes it: an HLTA of another card halted it too";
    }
    return "";
}

int check_type_a_anticollision(CheckRun& run, std::string& seen) {
    LinkAnswer reqa;
    int verdict = request_idle(run, reqa, seen);
    if (verdict == CHECK_SKIP) {
        const std::string hidden = halted_by_another(run);
        if (!hidden.empty()) return fail(seen, hidden);
        // The run's own HLTAs halt a lone card: taking it out and back would not help. The
        // wake-ups tell it from several halted ones.
        std::string why;
        if (run.cards_a.size() == 1 && survey_type_a(run, why) == CHECK_PASS && run.cards_a.size() == 1)
            return skip(seen, "one Type A card reached (" + uid_list(run.cards_a) + "): several needed");
        return verdict;
    }
    if (verdict != CHECK_PASS) return verdict;
    std::vector<TypeACard> idle, found;
    std::string fault = idle_cards(run, idle);
    if (!fault.empty()) return fail(seen, fault);
    for (const ByteList& uid : run.seen_idle)
        if (idle_unless_halted_by_others(run, uid) && !has_card(idle, uid)) idle.push_back(TypeACard{uid, 0});
    const std::string unrested = rest_type_a(run);
    if (!unrested.empty()) return fail(seen, unrested);
    for (int pass_n = 1;; ++pass_n) {
        const std::string pass_name = "pass " + std::to_string(pass_n) + ": ";
        if (pass_n > MAX_PASSES)
            return fail(seen, "REQA still answered after " + std::to_string(MAX_PASSES) + " passes: " + uid_list(found));
        LinkAnswer a;
        TypeACard card;
        fault = request(run, pass_n == 1 ? CMD_WUPA : CMD_REQA, a);
        if (!fault.empty()) return fail(seen, pass_name + fault);
        if (a.status != 0) break;
        fault = select_card(run, a, &card);
        if (!fault.empty() || a.status != 0) return fail(seen, pass_name + (fault.empty() ? outcome(CMD_SELECT, a) : fault));
        if (has_card(found, card.uid))
            return fail(seen, "card " + hex_bytes(card.uid) + " found twice: " + uid_list(found) + ", " + hex_bytes(card.uid));
        found.push_back(card);
        a = send(run, CMD_HLTA);
        if (!succeeded(a)) return fail(seen, pass_name + "HLTA of " + hex_bytes(card.uid) + ": " + outcome(CMD_HLTA, a));
    }
    for (const TypeACard& c : idle)
        if (!has_card(found, c.uid))
            return fail(seen, "card " + hex_bytes(c.uid) + " answered REQA before but not after the HLTA of " +
                                  uid_list(found) + ": the HLTA halted more than the selected card");
    run.all_found = true;
    if (found.size() == 1) return skip(seen, "one Type A card in the field (" + uid_list(found) + "): several needed");
    return pass(seen, std::to_string(found.size()) + " cards, each once: " + uid_list(found));
}

// Halts a card (a MIFARE Classic one when there is one, authenticated, so that a read after
// the HLTA shows whether the module still serves it): REQA must not wake it, nor find it
// with an ATQA that says no card; WUPA must wake it again.
int check_type_a_halt(CheckRun& run, std::string& seen) {
    TypeACard card;
    std::string why;
    const int found = select_kind(run, 0x08, "MIFARE Classic card", card, why);
    if (found == CHECK_FAIL) return fail(seen, why);
    const bool mifare = found == CHECK_PASS;
    if (!mifare) {
        int surveyed = survey_type_a(run, seen);
        if (surveyed != CHECK_PASS && run.halted.empty())
            return surveyed == CHECK_SKIP ? skip(seen, "no Type A card in the field") : surveyed;
        if (run.cards_a.empty()) return skip(seen, "no Type A card in the field");
        // With no card woken, one the run halted: WUPA must wake that one.
        card = run.cards_a.front();
        if (surveyed != CHECK_PASS)
            for (const TypeACard& c : run.cards_a)
                if (listed(run.halted, c.uid)) card = c;
    }
    const ByteList uid = card.uid;
    const std::string name = hex_bytes(uid);
    int reached = mifare ? CHECK_PASS : reach_card(run, uid, seen);
    const bool halted_before = listed(run.halted, uid);
    // A card the run itself halted is in the field: WUPA must wake it.
    if (reached == CHECK_SKIP && halted_before)
        return fail(seen, "card " + name + ", halted earlier in the run, is not woken by WUPA: " + seen);
    if (reached != CHECK_PASS) return reached;
    const uint8_t block = (uint8_t)run.options->block;
    const bool authenticated = mifare && succeeded(send(run, CMD_MF_AUTH, auth_data(block, key_bytes(run), uid)));
    LinkAnswer halt = send(run, CMD_HLTA);
    if (!succeeded(halt)) return fail(seen, "card " + name + ": " + outcome(CMD_HLTA, halt));
    if (authenticated) {
        LinkAnswer read = send(run, CMD_MF_READ, {block});
        if (!answered(read)) return fail(seen, "after HLTA: " + outcome(CMD_MF_READ, read));
        if (read.status == 0)
            return fail(seen, "card " + name + " still read block " + std::to_string(block) + " after HLTA: " +
                                  hex_bytes(read.data));
    }
    LinkAnswer reqa;
    std::string fault = request(run, CMD_REQA, reqa);
    if (!fault.empty()) return fail(seen, "after HLTA of " + name + ": " + fault);
    if (reqa.status == 0) {
        // Another card may still be idle; the halted one must not be the one selected.
        LinkAnswer select = send(run, CMD_SELECT);
        if (succeeded(select) && data_of(select, 1, 4) == uid)
            return fail(seen, "card " + name + " answered REQA after HLTA and was selected again");
        send(run, CMD_HLTA);
    }
    LinkAnswer wupa;
    fault = request(run, CMD_WUPA, wupa);
    if (!fault.empty()) return fail(seen, "after HLTA of " + name + ": " + fault);
    if (wupa.status != 0) return fail(seen, "after HLTA of " + name + ": " + outcome(CMD_WUPA, wupa) + ": not woken");
    std::string again;
    if (reach_card(run, uid, again) != CHECK_PASS)
        return fail(seen, "after HLTA of " + name + ", WUPA did not wake it: " + again);
    return pass(seen, "halted " + name + (authenticated ? ", its block no longer read" : "") + ": REQA " +
                          hex_bytes({reqa.status}) + ", WUPA woke it");
}
