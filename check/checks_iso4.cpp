// ISO/IEC 14443-4 on a Type A card: RATS, an APDU exchange, DESELECT.
#include "check/checks.h"

// Selects the first ISO/IEC 14443-4 card and sends RATS. CHECK_PASS with the answer, or
// the verdict to give (why in seen).
static int start_layer4(CheckRun& run, LinkAnswer& rats, std::string& seen) {
    TypeACard card;
    int found = find_card(run, 0x20, "ISO/IEC 14443-4 Type A card", card, seen);
    if (found != CHECK_PASS) return found;
    int reached = reach_card(run, card.uid, seen);
    if (reached != CHECK_PASS) return reached;
    rats = send(run, CMD_RATS);
    if (!succeeded(rats)) return fail(seen, hex_bytes(card.uid) + ": " + outcome(CMD_RATS, rats));
    return CHECK_PASS;
}

int check_iso4_rats(CheckRun& run, std::string& seen) {
    LinkAnswer rats;
    int verdict = start_layer4(run, rats, seen);
    if (verdict != CHECK_PASS) return verdict;
    std::string fault = ats_fault(rats.data);
    if (!fault.empty()) return fail(seen, fault);
    return pass(seen, "ATS " + hex_bytes(rats.data));
}

int check_iso4_exchange(CheckRun& run, std::string& seen) {
    LinkAnswer rats;
    int verdict = start_layer4(run, rats, seen);
    if (verdict != CHECK_PASS) return verdict;
    LinkAnswer exchange = send(run, CMD_EXCHANGE, payment_select());
    if (!succeeded(exchange)) return fail(seen, outcome(CMD_EXCHANGE, exchange));
    std::string fault = sw_fault(exchange.data);
    if (!fault.empty()) return fail(seen, fault + ": " + hex_bytes(exchange.data));
    return pass(seen, "SW1 SW2 " + hex_bytes(data_of(exchange, exchange.data.size() - 2, 2)));
}

int check_iso4_deselect(CheckRun& run, std::string& seen) {
    LinkAnswer rats;
    int verdict = start_layer4(run, rats, seen);
    if (verdict != CHECK_PASS) return verdict;
    LinkAnswer deselect = send(run, CMD_DESELECT);
    if (!succeeded(deselect)) return fail(seen, outcome(CMD_DESELECT, deselect));
    LinkAnswer exchange = send(run, CMD_EXCHANGE, payment_select());
    if (!answered(exchange)) return fail(seen, "after DESELECT: " + outcome(CMD_EXCHANGE, exchange));
    if (exchange.status == 0) return fail(seen, "the card still took an APDU after DESELECT");
    return pass(seen, "DESELECT 00; an APDU after it: " + hex_bytes({exchange.status}));
}
