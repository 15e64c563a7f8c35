// The telnet byte machine of the RFC 2217 ports on any server bytes, cut into any reads.
//
// Input: the first byte seeds the cuts (each read takes 1 to 8 bytes, or everything when
// the seed is 0); the rest is what the server sends. Checked:
//   - the cut changes nothing: data bytes, replies and events are those of one read;
//   - every reply is a whole negotiation, IAC WILL/WONT/DO/DONT OPTION, and none agrees to
//     ECHO or to an option this end does not take;
//   - the data bytes, escaped and fed to a fresh machine, come back as they were, with no
//     reply and no event (FF doubled one way, undone the other).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "serial/telnet.h"

namespace {

TelnetOutput run(const uint8_t* bytes, size_t n, uint8_t seed) {
    TelnetMachine m;
    std::vector<uint8_t> opening;
    telnet_start(m, opening);
    TelnetOutput all;
    uint32_t state = seed;
    for (size_t at = 0; at < n;) {
        state = state * 1103515245u + 12345u;
        size_t take = seed == 0 ? n - at : 1 + (state >> 16) % 8;
        if (take > n - at) take = n - at;
        TelnetOutput out;
        telnet_feed(m, bytes + at, (uint32_t)take, out);
        all.data.insert(all.data.end(), out.data.begin(), out.data.end());
        all.reply.insert(all.reply.end(), out.reply.begin(), out.reply.end());
        all.events.insert(all.events.end(), out.events.begin(), out.events.end());
        at += take;
    }
    return all;
}

bool taken(uint8_t option) {
    return option == OPTION_BINARY || option == OPTION_SGA || option == OPTION_COM_PORT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1) return 0;
    const uint8_t seed = input[0];
    const uint8_t* bytes = input + 1;
    const size_t n = size - 1;
    const TelnetOutput whole = run(bytes, n, 0);
    const TelnetOutput cut = run(bytes, n, seed);
    if (cut.data != whole.data || cut.reply != whole.reply || cut.events.size() != whole.events.size()) abort();
    for (size_t i = 0; i < cut.events.size(); ++i) {
        const TelnetEvent &a = cut.events[i], &b = whole.events[i];
        if (a.kind != b.kind || a.code != b.code || a.size != b.size || a.value != b.value) abort();
        if (a.kind == TELNET_COM_ANSWER && a.size + 1u > TELNET_SB_MAX) abort();
    }
    if (whole.reply.size() % 3 != 0) abort();
    for (size_t i = 0; i < whole.reply.size(); i += 3) {
        const uint8_t verb = whole.reply[i + 1], option = whole.reply[i + 2];
        if (whole.reply[i] != TELNET_IAC || verb < TELNET_WILL) abort();
        const bool agrees = verb == TELNET_WILL || verb == TELNET_DO;
        if (agrees && !taken(option)) abort();
    }
    std::vector<uint8_t> escaped;
    telnet_escape(whole.data.data(), (uint32_t)whole.data.size(), escaped);
    const TelnetOutput back = run(escaped.data(), escaped.size(), seed);
    if (back.data != whole.data || !back.reply.empty() || !back.events.empty()) abort();
    return 0;
}
