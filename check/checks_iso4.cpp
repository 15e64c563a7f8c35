// ISO/IEC 14443-4 on a Type A card: RATS, an APDU exchange, DESELECT.
#include "check/checks.h"

// Selects an ISO/IEC 14443-4 Type A card and sends RATS. CHECK_PASS with the answer, or
// the verdict to give (why in seen).
static int start_layer4(CheckRun& run, LinkAnswer& rats, std::string& seen) {
    TypeACard card;
    int found = select_kind(run, 0x20, "ISO/IEC 14443-4 Type A card", card, seen);
    if (found != CHECK_PASS) return found;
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

// Three APDUs in one session, then DESELECT: a later block must be taken as the first was.
// The third is the first again and must get the same response.
int check_iso4_exchange(CheckRun& run, std::string& seen) {
    LinkAnswer rats;
    int verdict = start_layer4(run, rats, seen);
    if (verdict != CHECK_PASS) return verdict;
    ByteList no_fci = payment_select();
    no_fci[3] = 0x0C;  // P2: no FCI wanted
    no_fci.pop_back();
    const ByteList* apdus[] = {&payment_select(), &no_fci, &payment_select()};
    std::vector<ByteList> responses;
    for (const ByteList* apdu : apdus) {
        const std::string which = "APDU " + std::to_string(responses.size() + 1) + " of 3";
        LinkAnswer exchange = send(run, CMD_EXCHANGE, *apdu);
        if (!succeeded(exchange)) return fail(seen, which + ": " + outcome(CMD_EXCHANGE, exchange));
        std::string fault = sw_fault(exchange.data);
        if (!fault.empty()) return fail(seen, which + ": " + fault + ": " + hex_bytes(exchange.data));
        responses.push_back(exchange.data);
    }
    if (responses[2] != responses[0])
        return fail(seen, "the same APDU answered " + hex_bytes(responses[0]) + " first and " + hex_bytes(responses[2]) +
                              " third");
    LinkAnswer deselect = send(run, CMD_DESELECT);
    if (!succeeded(deselect)) return fail(seen, "after 3 APDUs: " + outcome(CMD_DESELECT, deselect));
    std::string sws;
    for (const ByteList& r : responses) sws += (sws.empty() ? "" : ", ") + hex_bytes(ByteList(r.end() - 2, r.end()));
    return pass(seen, "3 APDUs in one session, SW1 SW2 " + sws + "; DESELECT 00");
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
