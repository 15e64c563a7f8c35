/*
 * Raw bytes from a telnet server go through telnet_feed, which sorts them into line data, replies
 * owed to the server and events; the results are compared with byte lists written out in full. The
 * state between calls lives in a TelnetMachine, so a sequence may be cut anywhere between two
 * feeds. telnet_start comes before the first feed, because an agreement to an option already asked
 * for owes no reply. The outgoing direction, telnet_escape and telnet_com_command, is checked
 * against the same doubling rule and then fed back in.
 */
#include <gtest/gtest.h>

#include <vector>

#include "serial/telnet.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds the bytes in pieces of the given sizes (cycled), collecting everything.
TelnetOutput feed_split(TelnetMachine& m, const Bytes& in, const std::vector<size_t>& sizes) {
    TelnetOutput all;
    size_t at = 0, k = 0;
    while (at < in.size()) {
        // Sizes repeat from the start once used up: {5, 1, 7} over 40 bytes cuts after 5, 6, 13,
        // 18, 19, 26, 31, 32 and 39. A size of 0 in every place would never move on.
        size_t n = sizes[k++ % sizes.size()];
        if (n > in.size() - at) n = in.size() - at;
        // A fresh output for each piece, so that what one call gave is appended once and in order.
        TelnetOutput out;
        telnet_feed(m, in.data() + at, (uint32_t)n, out);
        all.data.insert(all.data.end(), out.data.begin(), out.data.end());
        all.reply.insert(all.reply.end(), out.reply.begin(), out.reply.end());
        all.events.insert(all.events.end(), out.events.begin(), out.events.end());
        at += n;
    }
    return all;
}

// The opening requests are thrown away here; what matters is that the machine has made them, so
// the server's BINARY and COM-PORT agreements count as answers and not as new requests.
TelnetMachine started() {
    TelnetMachine m;
    Bytes opening;
    telnet_start(m, opening);
    return m;
}

// What ser2net 4 sends a new rfc2217 client, then a frame whose bytes hold FF (a LEN 0
// answer's checksum is FF), then the answer to SET-BAUDRATE 115200 (00 01 C2 00).
const Bytes SERVER = {255, 251, 3,   255, 253, 3, 255, 251, 1, 255, 254, 1, 255, 253, 0, 255, 251, 0,
                      255, 253, 44,  0x02, 0x00, 0xFF, 0xFF, 0x01, 255, 250, 44, 101, 0x00, 0x01, 0xC2,
                      0x00, 255, 240, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

TEST(Telnet, OpensWithBinaryBothWaysAndComPortAtOnce) {
    TelnetMachine m;
    Bytes out;
    telnet_start(m, out);
    // 255 251 is WILL and 255 253 is DO: BINARY (0) is offered and asked for, COM-PORT-OPTION (44)
    // only offered.
    EXPECT_EQ(out, (Bytes{255, 251, 0, 255, 253, 0, 255, 251, 44}));
}

// Whatever the split (every byte alone included), the same data, replies and events.
TEST(Telnet, GivesTheSameResultForAnySplit) {
    TelnetMachine whole = started();
    const TelnetOutput expected = feed_split(whole, SERVER, {SERVER.size()});
    // The pair FF FF after 02 00 becomes one FF, and the four at the end become two. The baud
    // answer between them leaves nothing in the data.
    EXPECT_EQ(expected.data, (Bytes{0x02, 0x00, 0xFF, 0x01, 0xFF, 0xFF}));
    // SGA both ways accepted, ECHO refused; BINARY and COM-PORT were asked: no answer owed.
    EXPECT_EQ(expected.reply, (Bytes{255, 253, 3, 255, 251, 3, 255, 254, 1}));
    ASSERT_EQ(expected.events.size(), 2u);
    EXPECT_EQ(expected.events[0].kind, TELNET_COM_PORT_AGREED);
    EXPECT_EQ(expected.events[1].kind, TELNET_COM_ANSWER);
    EXPECT_EQ(expected.events[1].code, 101);
    EXPECT_EQ(expected.events[1].size, 4);
    // The value is read high byte first: 00 01 C2 00 is 65536 + 49664 = 115200.
    EXPECT_EQ(expected.events[1].value, 115200u);
    // Size 24 cuts between the two FF bytes of the frame, so the second comes first in the next
    // call and must still read as data. Size 1 cuts inside every command and inside the
    // sub-negotiation as well.
    for (const std::vector<size_t>& sizes :
         std::vector<std::vector<size_t>>{{1}, {2}, {3}, {1, 2}, {5, 1, 7}, {22}, {23}, {24}}) {
        TelnetMachine m = started();
        const TelnetOutput got = feed_split(m, SERVER, sizes);
        EXPECT_EQ(got.data, expected.data) << sizes[0];
        EXPECT_EQ(got.reply, expected.reply) << sizes[0];
        ASSERT_EQ(got.events.size(), expected.events.size()) << sizes[0];
        for (size_t i = 0; i < got.events.size(); ++i) {
            EXPECT_EQ(got.events[i].kind, expected.events[i].kind);
            EXPECT_EQ(got.events[i].value, expected.events[i].value);
        }
    }
}

TEST(Telnet, DoublesEveryFFInDataAndInValues) {
    const Bytes block(16, 0xFF);
    Bytes out;
    // All FF is the worst case for room: the output is twice as long as the input.
    telnet_escape(block.data(), (uint32_t)block.size(), out);
    EXPECT_EQ(out, Bytes(32, 0xFF));
    out.clear();
    const uint8_t frame[] = {0x02, 0x00, 0x26, 0xFF, 0x00};
    telnet_escape(frame, 5, out);
    EXPECT_EQ(out, (Bytes{0x02, 0x00, 0x26, 0xFF, 0xFF, 0x00}));
    out.clear();
    // The four value bytes are 00 00 FF FF, and only they are doubled. The FF of the opening 255
    // 250 and of the closing 255 240 stays single, or the other side would read it as data.
    telnet_com_command(COM_SET_BAUDRATE, 0x0000FFFF, 4, out);
    EXPECT_EQ(out, (Bytes{255, 250, 44, 1, 0, 0, 255, 255, 255, 255, 255, 240}));
    // ...and undone on the way in: the server's 65535 baud, its FF bytes doubled.
    TelnetMachine m = started();
    TelnetOutput in;
    telnet_feed(m, out.data(), (uint32_t)out.size(), in);
    ASSERT_EQ(in.events.size(), 1u);
    // Our own command comes back here, so the code is 1 and not the 101 that a server's answer
    // carries.
    EXPECT_EQ(in.events[0].code, 1);
    EXPECT_EQ(in.events[0].value, 0xFFFFu);
}

// Silence is as much a result as a reply here: if both ends answered each agreement or refusal,
// the exchange would never end. Hence a repeated agreement gives an empty reply, while a new offer
// of an unknown option is refused every time it comes.
TEST(Telnet, AnswersEachNegotiationOnceAndNeverARefusalWithARefusal) {
    struct Case {
        const char* what;
        Bytes in;
        Bytes reply;
        int event;  // 0: none
    } cases[] = {
        {"a plain telnet port refuses COM-PORT", {255, 254, 44}, {}, TELNET_COM_PORT_REFUSED},
        {"COM-PORT turned off after it was on", {255, 253, 44, 255, 254, 44}, {255, 252, 44}, TELNET_COM_PORT_REFUSED},
        {"BINARY refused", {255, 252, 0}, {}, TELNET_BINARY_REFUSED},
        {"an agreement repeated is not answered", {255, 253, 0, 255, 253, 0, 255, 251, 0, 255, 251, 0}, {}, 0},
        {"an unknown option offered is refused, each time", {255, 251, 24, 255, 251, 24}, {255, 254, 24, 255, 254, 24}, 0},
        {"an unknown option asked of us is refused", {255, 253, 31}, {255, 252, 31}, 0},
        {"a refusal of what is off is not answered", {255, 252, 24, 255, 254, 31, 255, 254, 3}, {}, 0},
        {"ECHO is refused: the line's bytes would come back", {255, 251, 1}, {255, 254, 1}, 0},
    };
    for (const Case& c : cases) {
        TelnetMachine m = started();
        TelnetOutput out;
        telnet_feed(m, c.in.data(), (uint32_t)c.in.size(), out);
        EXPECT_EQ(out.reply, c.reply) << c.what;
        EXPECT_TRUE(out.data.empty()) << c.what;
        int last = 0;
        // Only the last event's kind is kept. When COM-PORT is agreed and then turned off, the
        // agreement comes first and the refusal is what gets compared.
        for (const TelnetEvent& e : out.events) last = e.kind;
        EXPECT_EQ(last, c.event) << c.what;
    }
}

// Each input ends in a plain byte that has to come out as data, which shows that the machine has
// found its way back after the part it dropped.
TEST(Telnet, DropsWhatCarriesNothingForTheLine) {
    struct Case {
        const char* what;
        Bytes in;
        Bytes data;
        size_t events;
    } cases[] = {
        {"NOP, GA, AYT, DM", {0x41, 255, 241, 255, 249, 255, 246, 255, 242, 0x42}, {0x41, 0x42}, 0},
        {"a sub-negotiation of another option", {255, 250, 24, 1, 255, 240, 0x43}, {0x43}, 0},
        {"an over-long sub-negotiation", {}, {}, 0},
        {"a sub-negotiation cut short by a command", {255, 250, 44, 101, 0, 255, 251, 0, 0x44}, {0x44}, 0},
        {"SE alone", {255, 240, 0x45}, {0x45}, 0},
    };
    // The over-long one, built here: more value bytes than any COM-PORT-OPTION value has.
    cases[2].in = {255, 250, 44, 101};
    // Forty value bytes against the four of a baud rate: the sub-negotiation gives no event, and
    // its bytes must not spill into the data either.
    for (int i = 0; i < 40; ++i) cases[2].in.push_back(1);
    cases[2].in.push_back(255);
    cases[2].in.push_back(240);
    cases[2].in.push_back(0x46);
    cases[2].data = {0x46};
    for (const Case& c : cases) {
        TelnetMachine m = started();
        TelnetOutput out;
        telnet_feed(m, c.in.data(), (uint32_t)c.in.size(), out);
        EXPECT_EQ(out.data, c.data) << c.what;
        EXPECT_EQ(out.events.size(), c.events) << c.what;
    }
}
