/*
 * Checks how byte strings of class FF become reader commands, and which status word answers the
 * refused ones. The tables pass hex text through hex into parse_pseudo_apdu, which reports a kind
 * with the fields read for it, or PSEUDO_REFUSED with sw set. The reply side is tested apart from
 * the parser: answer_with_le joins data and status word according to the requested length, and
 * is_pseudo_apdu decides from the class byte whether a command is the reader's at all. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "hex.h"
#include "pcsc/pseudo_apdu.h"

TEST(PseudoApdu, ReadsEachCommand) {
    struct Case {
        const char* apdu;
        PseudoKind kind;
        // Compared only for the two GET DATA kinds; the 0 in the other rows is a filler, also
        // where the command carries an Le, as READ BINARY does. An Le byte of 00 asks for the
        // maximum, hence 256.
        uint32_t le;
        uint8_t slot, block;
    } cases[] = {
        {"FF CA 00 00 00", PSEUDO_GET_UID, 256, 0, 0},
        {"FF CA 00 00 04", PSEUDO_GET_UID, 4, 0, 0},
        {"FF CA 01 00 00", PSEUDO_GET_HISTORICAL, 256, 0, 0},
        {"FF 82 00 01 06 A0 A1 A2 A3 A4 A5", PSEUDO_LOAD_KEY, 0, 1, 0},
        {"FF 86 00 00 05 01 00 04 60 00", PSEUDO_AUTHENTICATE, 0, 0, 4},
        {"FF 86 00 00 05 01 00 3F 60 01", PSEUDO_AUTHENTICATE, 0, 1, 63},
        {"FF B0 00 05 10", PSEUDO_READ_BINARY, 0, 0, 5},
        {"FF B0 00 05 00", PSEUDO_READ_BINARY, 0, 0, 5},
        {"FF D6 00 06 10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", PSEUDO_UPDATE_BINARY, 0, 0, 6},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> apdu = hex(c.apdu);
        const PseudoApdu p = parse_pseudo_apdu(apdu.data(), (uint32_t)apdu.size());
        EXPECT_EQ(p.kind, c.kind) << c.apdu << " refused with " << std::hex << p.sw;
        if (c.kind == PSEUDO_GET_UID || c.kind == PSEUDO_GET_HISTORICAL) {
            EXPECT_EQ(p.le, c.le) << c.apdu;
        }
        // Checked for every kind, so a command that carries no slot or block must leave them 0.
        // The AUTHENTICATE row ending in 00 3F 60 01 gives block 63 and slot 1; LOAD KEYS takes
        // its slot from P2.
        EXPECT_EQ(p.key_slot, c.slot) << c.apdu;
        EXPECT_EQ(p.block, c.block) << c.apdu;
    }
    const std::vector<uint8_t> load = hex("FF 82 00 00 06 A0 A1 A2 A3 A4 A5");
    // The length 11 is four header bytes, Lc and six key bytes; the 21 below is the same five plus
    // a 16-byte block.
    EXPECT_EQ(text(parse_pseudo_apdu(load.data(), 11).key, 6), "A0 A1 A2 A3 A4 A5");
    const std::vector<uint8_t> update = hex("FF D6 00 06 10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    EXPECT_EQ(text(parse_pseudo_apdu(update.data(), 21).data, 16),
              "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
}

// The status word tells the faults apart, so a row pins both the refusal and its reason. A key of
// 5 bytes with a matching Lc gets 6989, but a missing key or a trailing Le gets 6700. AUTHENTICATE
// carries its block number in two bytes: 01 04 is block 260, refused with 6B00 and not cut down to
// block 4.
TEST(PseudoApdu, RefusesWithPart3sStatusWords) {
    struct Case {
        const char* apdu;
        uint16_t sw;
        const char* why;
    } cases[] = {
        {"FF CA 00", 0x6700, "shorter than a header"},
        {"FF CA 00 00", 0x6700, "GET DATA without Le"},
        {"FF CA 00 00 02 00 00", 0x6700, "GET DATA with data"},
        {"FF CA 00 01 00", 0x6B00, "P2 not 00"},
        {"FF CA 02 00 00", 0x6B00, "P1 neither UID nor historical bytes"},
        {"FF CA 00 00 05 00 00", 0x6700, "Lc 05 with two bytes"},
        {"FF 82 00 00 05 A0 A1 A2 A3 A4", 0x6989, "a 5-byte key"},
        {"FF 82 00 00 07 A0 A1 A2 A3 A4 A5 A6", 0x6989, "a 7-byte key"},
        {"FF 82 00 02 06 A0 A1 A2 A3 A4 A5", 0x6988, "no key slot 02"},
        {"FF 82 20 00 06 A0 A1 A2 A3 A4 A5", 0x6988, "non-volatile memory"},
        {"FF 82 80 00 06 A0 A1 A2 A3 A4 A5", 0x6983, "a reader key"},
        {"FF 82 40 00 06 A0 A1 A2 A3 A4 A5", 0x6986, "secured transmission"},
        {"FF 82 01 00 06 A0 A1 A2 A3 A4 A5", 0x6B00, "reserved key structure bits"},
        {"FF 82 00 00", 0x6700, "LOAD KEYS without a key"},
        {"FF 82 00 00 06 A0 A1 A2 A3 A4 A5 00", 0x6700, "LOAD KEYS with Le"},
        {"FF 86 00 00 05 01 00 04 61 00", 0x6986, "key B: the module authenticates with key A only"},
        {"FF 86 00 00 05 01 00 04 0A 00", 0x6986, "an unknown key type"},
        {"FF 86 00 00 05 01 00 04 60 02", 0x6988, "no key slot 02"},
        {"FF 86 00 00 04 01 00 04 60", 0x6700, "Lc 04"},
        {"FF 86 00 00 05 02 00 04 60 00", 0x6B00, "version 02"},
        {"FF 86 00 00 05 01 01 04 60 00", 0x6B00, "a block past 255"},
        {"FF 86 01 00 05 01 00 04 60 00", 0x6B00, "P1 not 00"},
        {"FF B0 00 04", 0x6700, "READ BINARY without Le"},
        {"FF B0 00 04 08", 0x6700, "Le 08: a block is 16 bytes"},
        {"FF B0 00 04 11", 0x6700, "Le 17"},
        {"FF B0 01 04 10", 0x6B00, "block MSB 01"},
        {"FF D6 00 04 0F 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE", 0x6700, "15 bytes"},
        {"FF D6 00 04 10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE", 0x6700, "Lc 16 with 15"},
        {"FF D6 00 04", 0x6700, "UPDATE BINARY without data"},
        {"FF D6 02 04 10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", 0x6B00, "block MSB 02"},
        {"FF 00 00 00 00", 0x6A81, "an instruction the reader has not"},
        {"FF 00 48 00 00", 0x6A81, "the reader's firmware version (not offered)"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> apdu = hex(c.apdu);
        const PseudoApdu p = parse_pseudo_apdu(apdu.data(), (uint32_t)apdu.size());
        EXPECT_EQ(p.kind, PSEUDO_REFUSED) << c.why;
        // The message repeats the status word in hex because the assertion itself prints both
        // numbers in decimal.
        EXPECT_EQ(p.sw, c.sw) << c.why << ": got " << std::hex << p.sw;
    }
}

// The UID has 4 bytes. A smaller Le returns no data, only 6C and the exact length; a larger one
// returns the data with 62 82 in place of 90 00. 256 stands for Le 00 and counts as satisfied,
// while 255 is an explicit length and gets the warning.
TEST(PseudoApdu, LeCutsOrRefusesTheData) {
    const std::vector<uint8_t> uid = hex("A4 3B 1C 72");
    struct Case {
        uint32_t le;
        const char* answer;
    } cases[] = {
        {256, "A4 3B 1C 72 90 00"},  // Le 00: all of it
        {4, "A4 3B 1C 72 90 00"},
        {3, "6C 04"},                // shorter than the UID: the exact length
        {1, "6C 04"},
        {5, "A4 3B 1C 72 62 82"},    // longer: end of data reached
        {255, "A4 3B 1C 72 62 82"},
    };
    for (const Case& c : cases) {
        uint8_t out[300];
        const uint32_t n = answer_with_le(uid.data(), 4, c.le, out);
        EXPECT_EQ(text(out, n), c.answer) << "Le " << c.le;
    }
}

TEST(PseudoApdu, OnlyClassFfIsTheReaders) {
    const std::vector<uint8_t> select = hex("00 A4 04 00 0E 31 50 41 59 2E 53 59 53 2E 44 44 46 30 31 00");
    EXPECT_FALSE(is_pseudo_apdu(select.data(), (uint32_t)select.size()));
    const std::vector<uint8_t> ff = hex("FF");
    EXPECT_TRUE(is_pseudo_apdu(ff.data(), 1));
    // The buffer still starts with FF, so only the length can make this false: an empty command
    // must be turned down before its first byte is looked at.
    EXPECT_FALSE(is_pseudo_apdu(ff.data(), 0));
}
