// The PC/SC driver's first untrusted input: command APDUs from any local client of pcscd.
// Each input is one APDU, sent to a powered card of each kind (a simulated card behind a
// simulated module); the answer must fit its buffer and end in a status word.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fake_module.h"
#include "pcsc/card_slot.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

FakeCard card_of(int kind) {
    FakeCard c;
    if (kind == 1) c.sak = 0x20, c.ats = {0x06, 0x75, 0x77, 0x81, 0x02, 0x80};
    if (kind == 2) c.sak = 0x28, c.ats = {0x05, 0x78, 0x80, 0x70, 0x02};
    if (kind == 3) c.type_b = true;
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 600) return 0;
    for (int kind = 0; kind < 4; ++kind) {
        FakeModule module;
        module.card = card_of(kind);
        CardSlot slot;
        slot_init(slot, module.port(), 115200);
        check(slot_power_up(slot) == SLOT_OK);
        // A key and an authentication first, so the MIFARE commands reach the card too.
        const uint8_t key[] = {0xFF, 0x82, 0x00, 0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        const uint8_t auth[] = {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x00};
        uint8_t out[MAX_ANSWER_DATA + 2];
        uint32_t n = 0;
        slot_transmit(slot, key, sizeof key, out, &n);
        slot_transmit(slot, auth, sizeof auth, out, &n);
        const size_t before = module.codes.size();
        const SlotResult r = slot_transmit(slot, data, (uint32_t)size, out, &n);
        check(n <= sizeof out);
        if (r == SLOT_OK) check(n >= 2);
        check(module.codes.size() - before < 20);  // a bounded number of commands
        // The pseudo-APDU reader alone.
        const PseudoApdu p = parse_pseudo_apdu(data, (uint32_t)size);
        if (p.kind == PSEUDO_REFUSED) check(p.sw != SW_OK);
    }
    return 0;
}
