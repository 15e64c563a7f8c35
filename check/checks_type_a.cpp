// ISO/IEC 14443-3 Type A: request, select, anticollision, halt and wake-up.
#include "check/checks.h"

enum { MAX_PASSES = 16 };

static const char NO_TYPE_A[] = "no Type A card in the field";

// Why REQA found nobody: an empty field, or cards an earlier run left halted.
static int no_idle_card(CheckRun& run, const LinkAnswer& reqa, std::string& seen) {
    if (succeeded(send(run, CMD_WUPA)))
        return skip(seen, outcome(CMD_REQA, reqa) +
                              " but WUPA woke a card: the cards are halted (take them out of the field and back)");
    return skip(seen, NO_TYPE_A);
}

int check_type_a_request(CheckRun& run, std::string& seen) {
    LinkAnswer reqa = send(run, CMD_REQA);
    if (!answered(reqa)) return fail(seen, outcome(CMD_REQA, reqa));
    if (reqa.status != 0) return no_idle_card(run, reqa, seen);
    std::string fault = atqa_fault(reqa.data);
    if (!fault.empty()) return fail(seen, fault);
    return pass(seen, "ATQA " + hex_bytes(reqa.data));
}

int check_type_a_select(CheckRun& run, std::string& seen) {
    LinkAnswer reqa = send(run, CMD_REQA);
    if (!answered(reqa)) return fail(seen, outcome(CMD_REQA, reqa));
    if (reqa.status != 0) return no_idle_card(run, reqa, seen);
    LinkAnswer select = send(run, CMD_SELECT);
    if (!succeeded(select)) return fail(seen, "after REQA " + hex_bytes(reqa.data) + ": " + outcome(CMD_SELECT, select));
    std::string fault = select_fault(reqa.data, select.data);
    if (!fault.empty()) return fail(seen, fault);
    return pass(seen, "SAK " + hex_bytes(data_of(select, 0, 1)) + " UID " + hex_bytes(data_of(select, 1, 4)));
}

// Repeated REQA, SELECT, HLTA: each card once, then REQA finds nobody. Leaves every
// Type A card halted and the cards found in the run.
int check_type_a_anticollision(CheckRun& run, std::string& seen) {
    std::vector<TypeACard> found;
    std::string uids;
    for (int pass_n = 1;; ++pass_n) {
        if (pass_n > MAX_PASSES) return fail(seen, "REQA still answered after " + std::to_string(MAX_PASSES) + " passes: " + uids);
        LinkAnswer reqa = send(run, CMD_REQA);
        if (!answered(reqa)) return fail(seen, "pass " + std::to_string(pass_n) + ": " + outcome(CMD_REQA, reqa));
        if (reqa.status != 0) break;
        LinkAnswer select = send(run, CMD_SELECT);
        if (!succeeded(select) || select.data.size() < 5)
            return fail(seen, "pass " + std::to_string(pass_n) + ": " + outcome(CMD_SELECT, select));
        TypeACard card{data_of(select, 1, 4), select.data[0]};
        uids += (uids.empty() ? "" : ", ") + hex_bytes(card.uid);
        for (const TypeACard& c : found)
            if (c.uid == card.uid) return fail(seen, "card " + hex_bytes(card.uid) + " found twice: " + uids);
        found.push_back(card);
        LinkAnswer halt = send(run, CMD_HLTA);
        if (!answered(halt)) return fail(seen, "pass " + std::to_string(pass_n) + ": " + outcome(CMD_HLTA, halt));
    }
    if (!found.empty()) run.cards_a = found;
    if (found.empty()) return skip(seen, "no Type A card answered REQA");
    if (found.size() == 1) return skip(seen, "one Type A card in the field (" + uids + "): several needed");
    return pass(seen, std::to_string(found.size()) + " cards, each once: " + uids);
}

// Halts the card WUPA reaches first (the one the later checks use): REQA must not wake it,
// and WUPA must, winning the anticollision again.
int check_type_a_halt(CheckRun& run, std::string& seen) {
    int woken = wake_first(run, seen);
    if (woken == CHECK_FAIL) return woken;
    if (woken == CHECK_SKIP) {
        LinkAnswer reqa = send(run, CMD_REQA);
        if (succeeded(reqa)) return fail(seen, "WUPA found no card but REQA did: " + hex_bytes(reqa.data));
        if (!run.cards_a.empty()) {
            std::string uids;
            for (const TypeACard& c : run.cards_a) uids += (uids.empty() ? "" : ", ") + hex_bytes(c.uid);
            return fail(seen, "no card answered WUPA after " + uids + " were halted: not woken");
        }
        return skip(seen, NO_TYPE_A);
    }
    const ByteList uid = run.first.uid;
    LinkAnswer halt = send(run, CMD_HLTA);
    if (!answered(halt)) return fail(seen, outcome(CMD_HLTA, halt));
    LinkAnswer reqa = send(run, CMD_REQA);
    if (!answered(reqa)) return fail(seen, "after HLTA: " + outcome(CMD_REQA, reqa));
    if (reqa.status == 0) {
        // Another card may still be idle; the halted one must not be the one selected.
        LinkAnswer select = send(run, CMD_SELECT);
        if (succeeded(select) && data_of(select, 1, 4) == uid)
            return fail(seen, "card " + hex_bytes(uid) + " answered REQA after HLTA and was selected again");
        send(run, CMD_HLTA);
    }
    LinkAnswer wupa = send(run, CMD_WUPA);
    if (!succeeded(wupa)) return fail(seen, "after HLTA of " + hex_bytes(uid) + ": " + outcome(CMD_WUPA, wupa) + ": not woken");
    LinkAnswer select = send(run, CMD_SELECT);
    if (!succeeded(select)) return fail(seen, "after WUPA: " + outcome(CMD_SELECT, select));
    if (data_of(select, 1, 4) != uid)
        return fail(seen, "after HLTA of " + hex_bytes(uid) + ", WUPA woke " + hex_bytes(data_of(select, 1, 4)) +
                              " first: the halted card was not woken");
    return pass(seen, "halted " + hex_bytes(uid) + ": REQA " + hex_bytes({reqa.status}) + ", WUPA woke it");
}
