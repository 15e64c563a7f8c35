// The PC/SC driver's second untrusted input: the module's answers from the line. A faulty
// or hostile device must not corrupt pcscd's memory or hang it. Each input is the answers,
// one after another: a byte whose low two bits pick answer (0, 1), time-out (2) or a failed
// line (3), then status, data count and the data. When the input runs out, every command
// times out. The driver runs what pcscd would: power up, presence, the pseudo-APDUs and an
// APDU, idle time, presence again, power down.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pcsc/card_slot.h"
#include "reader/command_set.h"

namespace {

struct Line {
    const uint8_t* data;
    size_t size;
    size_t at;
    double clock_ms;
    int commands;
};

uint8_t next(Line& line) { return line.at < line.size ? line.data[line.at++] : 0; }

void command(void* context, uint8_t, const uint8_t*, uint32_t count, int timeout_ms,
             ModuleAnswer* a) {
    Line& line = *static_cast<Line*>(context);
    if (count > MAX_COMMAND_DATA || timeout_ms <= 0) abort();
    ++line.commands;
    line.clock_ms += 1;
    *a = ModuleAnswer{};
    if (line.at >= line.size) {
        a->result = PORT_TIMEOUT;
        return;
    }
    const uint8_t kind = next(line) & 3;
    if (kind == 2) {
        a->result = PORT_TIMEOUT;
        return;
    }
    if (kind == 3) {
        a->result = PORT_FAILED;
        return;
    }
    a->result = PORT_ANSWER;
    a->status = next(line);
    a->count = next(line);  // up to 255, as a LEN byte allows
    for (uint32_t i = 0; i < a->count; ++i) a->data[i] = next(line);
}

double now(void* context) { return static_cast<Line*>(context)->clock_ms; }

void check(bool ok) {
    if (!ok) abort();
}

const char* const APDUS[] = {
    "\xFF\xCA\x00\x00\x00",
    "\xFF\xCA\x01\x00\x00",
    "\xFF\x82\x00\x00\x06\xFF\xFF\xFF\xFF\xFF\xFF",
    "\xFF\x86\x00\x00\x05\x01\x00\x04\x60\x00",
    "\xFF\xB0\x00\x04\x10",
    "\xFF\xD6\x00\x05\x10" "0123456789ABCDEF",
    "\x00\xA4\x04\x00\x0E" "1PAY.SYS.DDF01" "\x00",
};
const uint32_t APDU_SIZES[] = {5, 5, 11, 10, 5, 21, 20};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    Line line = {data, size, 0, 0, 0};
    CardSlot slot;
    slot_init(slot, ModulePort{&line, command, now}, 9600);
    const int budget = 16;  // commands one call may send: pcscd's calls stay short
    int before = line.commands;
    const SlotResult up = slot_power_up(slot);
    check(line.commands - before <= budget);
    if (up == SLOT_OK) {
        check(slot.atr_count >= 5 && slot.atr_count <= MAX_ATR && slot.atr[0] == 0x3B);
        uint8_t tck = 0;
        for (uint32_t i = 1; i < slot.atr_count; ++i) tck ^= slot.atr[i];
        check(tck == 0);  // TCK makes the XOR of T0..TCK zero
    }
    bool present;
    for (int round = 0; round < 2; ++round) {
        before = line.commands;
        slot_presence(slot, &present);
        check(line.commands - before <= budget);
        for (size_t i = 0; i < sizeof APDUS / sizeof APDUS[0]; ++i) {
            uint8_t out[MAX_ANSWER_DATA + 2];
            uint32_t n = 0;
            before = line.commands;
            const SlotResult r = slot_transmit(slot, (const uint8_t*)APDUS[i], APDU_SIZES[i], out, &n);
            check(line.commands - before <= budget);
            check(n <= sizeof out);
            if (r == SLOT_OK) check(n >= 2);
            else check(n == 0);
        }
        line.clock_ms += 1000;
    }
    before = line.commands;
    slot_power_down(slot);
    check(line.commands - before <= budget);
    return 0;
}
