// ISO/IEC 14443-3 Type B: request and wake-up, ATTRIB, HLTB.
#include "check/checks.h"

// Exercises Type B request, wake-up, ATTRIB and HLTB through the module. The ATTRIB and halt
// checks start with wake_b, which yields the PUPI that addresses the card and records it in the
// run. Each of them first sends its command with a PUPI made to match no card seen, which must be
// refused, and only then with the real one. A silent module is a failure, while an empty field is
// a skip.
static const char NO_TYPE_B[] = "no Type B card in the field";

int check_type_b_request(CheckRun& run, std::string& seen) {
    LinkAnswer reqb = send(run, CMD_REQB);
    if (!answered(reqb)) return fail(seen, outcome(CMD_REQB, reqb));
    // Sent even after a good REQB, since WUPB also reaches halted cards, which ignore REQB. Only
    // when both go unanswered by a card is the check skipped.
    LinkAnswer wupb = send(run, CMD_WUPB);
    if (!answered(wupb)) return fail(seen, outcome(CMD_WUPB, wupb));
    if (reqb.status != 0 && wupb.status != 0) return skip(seen, NO_TYPE_B);
    for (const LinkAnswer* a : {&reqb, &wupb}) {
        if (a->status != 0) continue;
        std::string fault = atqb_fault(a->data);
        if (!fault.empty()) return fail(seen, std::string(a == &reqb ? "REQB: " : "WUPB: ") + fault);
    }
    // The WUPB answer is preferred because it is the later one; REQB serves only when WUPB found
    // nobody.
    const LinkAnswer& b = wupb.status == 0 ? wupb : reqb;
    note_pupi(run, data_of(b, 0, 4));
    return pass(seen, "PUPI " + hex_bytes(data_of(b, 0, 4)) + ", ISO14443-4 " + hex_bytes(data_of(b, 5, 1)) +
                          (reqb.status != 0 ? " (REQB " + hex_bytes({reqb.status}) + ": the card was halted)" : ""));
}

// Wakes the Type B cards: CHECK_PASS with the PUPI and ISO14443-4 byte of the one that
// answered, SKIP when none did, FAIL when the answer was broken.
static int wake_b(CheckRun& run, ByteList& pupi, uint8_t& iso4, std::string& seen) {
    LinkAnswer wupb = send(run, CMD_WUPB);
    if (!answered(wupb)) return fail(seen, outcome(CMD_WUPB, wupb));
    if (wupb.status != 0 || wupb.data.size() < 4) return skip(seen, NO_TYPE_B);
    pupi = data_of(wupb, 0, 4);
    // The byte at offset 5 is taken when the answer is long enough. A shorter answer still yields
    // the PUPI, with 0 for this byte.
    iso4 = wupb.data.size() > 5 ? wupb.data[5] : 0;
    // Recorded before foreign_pupi runs, so that the list it avoids includes this card.
    note_pupi(run, pupi);
    return CHECK_PASS;
}

// A PUPI that differs from every Type B card's seen in the run.
static ByteList foreign_pupi(const CheckRun& run, const ByteList& pupi) {
    // Starts from the inverse and counts up the last byte while the result is a known PUPI: 11 22
    // 33 44 gives EE DD CC BB, and EE DD CC BC if that one is listed. The byte wraps from FF to
    // 00. The PUPI must have four bytes, which wake_b ensures.
    ByteList other = pupi;
    for (uint8_t& b : other) b = (uint8_t)~b;
    while (listed(run.pupis, other)) ++other[3];
    return other;
}

int check_type_b_attrib(CheckRun& run, std::string& seen) {
    ByteList pupi;
    uint8_t iso4;
    const int woken = wake_b(run, pupi, iso4, seen);
    if (woken != CHECK_PASS) return woken;
    // A PUPI no card has: no card may take it (the woken one stays READY for its own).
    ByteList stranger = foreign_pupi(run, pupi);
    // The same ISO14443-4 byte as in the real request, so the two differ in nothing but the PUPI.
    stranger.push_back(iso4);
    LinkAnswer refused = send(run, CMD_ATTRIB, stranger);
    if (!answered(refused)) return fail(seen, "ATTRIB with a PUPI no card has: " + outcome(CMD_ATTRIB, refused));
    if (refused.status == 0)
        return fail(seen, "ATTRIB with PUPI " + hex_bytes(ByteList(stranger.begin(), stranger.begin() + 4)) +
                              ", which no card has, answered 00");
    ByteList attrib = pupi;
    attrib.push_back(iso4);
    LinkAnswer a = send(run, CMD_ATTRIB, attrib);
    if (!succeeded(a)) return fail(seen, "PUPI " + hex_bytes(pupi) + ": " + outcome(CMD_ATTRIB, a));
    // HLTB takes the four PUPI bytes alone, so pupi is sent here and not the longer attrib.
    LinkAnswer h = send(run, CMD_HLTB, pupi);
    if (!succeeded(h)) return fail(seen, "PUPI " + hex_bytes(pupi) + " after ATTRIB: " + outcome(CMD_HLTB, h));
    return pass(seen, "ATTRIB and HLTB with PUPI " + hex_bytes(pupi) + "; ATTRIB with another PUPI " +
                          hex_bytes({refused.status}));
}

int check_type_b_halt(CheckRun& run, std::string& seen) {
    ByteList pupi;
    uint8_t iso4;
    const int woken = wake_b(run, pupi, iso4, seen);
    if (woken != CHECK_PASS) return woken;
    const ByteList stranger = foreign_pupi(run, pupi);
    // This has to come before the real HLTB: once the card is halted, a refusal would no longer
    // show that the PUPI was looked at.
    LinkAnswer refused = send(run, CMD_HLTB, stranger);
    if (!answered(refused)) return fail(seen, "HLTB with a PUPI no card has: " + outcome(CMD_HLTB, refused));
    if (refused.status == 0) return fail(seen, "HLTB with PUPI " + hex_bytes(stranger) + ", which no card has, answered 00");
    LinkAnswer h = send(run, CMD_HLTB, pupi);
    if (!succeeded(h)) return fail(seen, "PUPI " + hex_bytes(pupi) + ": " + outcome(CMD_HLTB, h));
    LinkAnswer reqb = send(run, CMD_REQB);
    if (!answered(reqb)) return fail(seen, "after HLTB: " + outcome(CMD_REQB, reqb));
    // Another Type B card in the field may rightly answer REQB, so only an answer with the halted
    // card's own PUPI is a failure.
    if (reqb.status == 0 && data_of(reqb, 0, 4) == pupi)
        return fail(seen, "the halted card " + hex_bytes(pupi) + " answered REQB");
    ByteList again;
    if (wake_b(run, again, iso4, seen) != CHECK_PASS)
        return fail(seen, "WUPB did not wake the halted card " + hex_bytes(pupi));
    return pass(seen, "halted " + hex_bytes(pupi) + ": REQB " + hex_bytes({reqb.status}) + ", WUPB woke it; HLTB with another PUPI " +
                          hex_bytes({refused.status}));
}
