// The deck loader: good decks, the default deck, and bad decks refused by field name.
#include "sim/deck.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "sim/mifare.h"
#include "sim_test_support.h"

namespace {

// A file that cannot be opened gives an empty string and no error, so the caller has to check for
// that.
std::string read_text(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Copies one 16-byte block; n is not checked and must be 0 to 63.
Bytes block(const Card& card, int n) { return Bytes(card.blocks[n], card.blocks[n] + 16); }

// The input mixes hex with and without spaces, names given as aid bytes and as text, and values
// set for the whole card, for one sector and for one block. The expectations then show which of
// them wins.
TEST(Deck, FullDeckLoadsEveryField) {
    Field field = field_from_deck(R"({"cards": [
      {"type": "A", "label": "one", "uid": "01 02 03 04", "atqa": "02 03", "sak": "88",
       "ats": "05 78 80 70 02",
       "applications": [{"aid": "A0 00 00 00 04 10 10", "fci": "6F 00"}, {"name": "X"}],
       "mifare": {"key_a": "A0A1A2A3A4A5", "key_b": "B0 B1 B2 B3 B4 B5", "access": "7F 07 88 40",
                  "sectors": {"2": {"key_a": "C0 C1 C2 C3 C4 C5"}},
                  "blocks": {"4": "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"}}},
      {"type": "B", "pupi": "0A 0B 0C 0D", "bit_rate": "22", "protocol": "71"}]})");
    // Fatal on purpose: the references below index the vector, and a deck that failed to load
    // would make them invalid.
    ASSERT_EQ(2u, field.cards.size());
    const Card& a = field.cards[0];
    EXPECT_EQ("one", a.label);
    EXPECT_EQ(Bytes({1, 2, 3, 4}), id_of(a));
    EXPECT_EQ(Bytes({0x02, 0x03}), Bytes(a.atqa, a.atqa + 2));
    EXPECT_EQ(0x88, a.sak);
    EXPECT_EQ(Bytes({0x05, 0x78, 0x80, 0x70, 0x02}), a.ats);
    ASSERT_EQ(2u, a.applications.size());
    EXPECT_EQ(Bytes({0xA0, 0x00, 0x00, 0x00, 0x04, 0x10, 0x10}), a.applications[0].name);
    EXPECT_EQ(Bytes({0x6F, 0x00}), a.applications[0].fci);
    // A name is stored as its characters, an aid as its decoded bytes, both in the same field. An
    // application without an fci is accepted and keeps it empty.
    EXPECT_EQ(Bytes({'X'}), a.applications[1].name);
    EXPECT_TRUE(a.applications[1].fci.empty());
    ASSERT_TRUE(a.has_mifare);
    // Block 0 is built from the card's identity and not read from the deck: the four UID bytes,
    // their XOR (1 ^ 2 ^ 3 ^ 4 = 4), then the SAK and the two ATQA bytes.
    EXPECT_EQ(Bytes({1, 2, 3, 4, 1 ^ 2 ^ 3 ^ 4, 0x88, 0x02, 0x03}), Bytes(a.blocks[0], a.blocks[0] + 8));
    // A sector has four blocks and the last is its trailer: key A, four access bytes, key B.
    // Sector 0 has no entry of its own, so block 3 shows the card-wide values.
    EXPECT_EQ(join({{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}, {0x7F, 0x07, 0x88, 0x40}, {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}}),
              block(a, 3));
    // Sector 2 has its trailer at 2 * 4 + 3 = 11. Its entry replaces key A only; the access bytes
    // and key B still come from the card-wide settings.
    EXPECT_EQ(join({{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5}, {0x7F, 0x07, 0x88, 0x40}, {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}}),
              block(a, 11));
    EXPECT_EQ(Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), block(a, 4));
    const Card& b = field.cards[1];
    EXPECT_TRUE(b.type_b);
    EXPECT_EQ(Bytes({0x0A, 0x0B, 0x0C, 0x0D}), id_of(b));
    EXPECT_EQ(0x22, b.bit_rate);
    EXPECT_EQ(0x71, b.protocol);
}

// The SAK is derived from what the card is given: 08 for mifare, 20 for an ats, and 28 when both
// are there. An empty mifare object is enough to count. The four UIDs differ because a repeated
// one within a type would be refused.
TEST(Deck, DefaultsFollowFromWhatTheCardHas) {
    Field field = field_from_deck(R"({"cards": [
      {"type": "A", "uid": "01 00 00 00"},
      {"type": "A", "uid": "02 00 00 00", "mifare": {}},
      {"type": "A", "uid": "03 00 00 00", "ats": "01"},
      {"type": "A", "uid": "04 00 00 00", "ats": "01", "mifare": {}},
      {"type": "B", "pupi": "01 00 00 00"}]})");
    ASSERT_EQ(5u, field.cards.size());
    EXPECT_EQ(0x00, field.cards[0].sak);
    EXPECT_EQ(0x08, field.cards[1].sak);
    EXPECT_EQ(0x20, field.cards[2].sak);
    EXPECT_EQ(0x28, field.cards[3].sak);
    EXPECT_EQ(Bytes({0x04, 0x00}), Bytes(field.cards[0].atqa, field.cards[0].atqa + 2));
    // A fresh MIFARE card: transport keys and access bits.
    EXPECT_EQ(join({Bytes(6, 0xFF), {0xFF, 0x07, 0x80, 0x69}, Bytes(6, 0xFF)}), block(field.cards[1], 63));
    EXPECT_EQ(0x00, field.cards[4].bit_rate);
    EXPECT_EQ(0x81, field.cards[4].protocol);
    // The same identifier may serve a Type A and a Type B card.
    EXPECT_EQ(id_of(field.cards[0]), id_of(field.cards[4]));
}

// The same deck exists twice, as a file and in code, and this test keeps the two in step: a change
// to one has to be made in the other.
TEST(Deck, DefaultDeckFileIsTheBuiltInDeck) {
    std::string text = read_text(SIM_DECKS_DIR "/default.json");
    // Tells a missing or empty file apart from one that fails to parse.
    ASSERT_FALSE(text.empty());
    std::vector<Card> from_file;
    std::string error;
    ASSERT_TRUE(load_deck(text, &from_file, &error)) << error;
    std::vector<Card> built_in = default_deck();
    // The sizes must match before the loop, which uses one index for both vectors.
    ASSERT_EQ(built_in.size(), from_file.size());
    for (size_t i = 0; i < built_in.size(); ++i) {
        const Card& a = built_in[i];
        const Card& b = from_file[i];
        EXPECT_EQ(id_of(a), id_of(b));
        EXPECT_EQ(a.sak, b.sak);
        EXPECT_EQ(a.ats, b.ats);
        // Compares the whole block memory, also for cards without MIFARE, so both ways of making a
        // card must leave unused blocks with the same content.
        EXPECT_EQ(0, memcmp(a.blocks, b.blocks, sizeof a.blocks)) << "card " << i;
        ASSERT_EQ(a.applications.size(), b.applications.size());
        for (size_t j = 0; j < a.applications.size(); ++j)
            EXPECT_EQ(a.applications[j].fci, b.applications[j].fci);
    }
}

TEST(Deck, EveryExampleDeckLoads) {
    for (const char* name : {"default.json", "example.json"}) {
        std::vector<Card> cards;
        std::string error;
        EXPECT_TRUE(load_deck_file(std::string(SIM_DECKS_DIR "/") + name, &cards, &error)) << error;
    }
}

// Other tests rely on these positions, for example by taking card 0 as the payment card, so
// reordering the default deck breaks more than this test.
TEST(Deck, DefaultDeckHasThreeTypeACardsAndOneTypeB) {
    std::vector<Card> cards = default_deck();
    ASSERT_EQ(4u, cards.size());
    EXPECT_TRUE(cards[0].has_mifare && cards[0].iso14443_4());
    EXPECT_TRUE(cards[1].has_mifare && !cards[1].iso14443_4());
    EXPECT_TRUE(!cards[2].type_b && cards[2].iso14443_4());
    EXPECT_TRUE(cards[3].type_b);
}

TEST(Deck, MissingFileIsNamed) {
    std::vector<Card> cards;
    std::string error;
    EXPECT_FALSE(load_deck_file("/nonexistent/deck.json", &cards, &error));
    EXPECT_NE(std::string::npos, error.find("/nonexistent/deck.json")) << error;
}

struct BadDeck {
    const char* json;
    // Compared as a prefix, so the wording after it may change freely. The path in front, such as
    // cards[0].mifare.sectors.2.access, must be exact.
    const char* error_start;  // the field named, and the start of why
};

void PrintTo(const BadDeck& c, std::ostream* os) { *os << c.error_start; }

class BadDecks : public ::testing::TestWithParam<BadDeck> {};

// The loader has to report failure and also say where. A search result of 0 means that the message
// starts with the expected text; text found further on, or not at all, fails.
TEST_P(BadDecks, AreRefusedNamingTheField) {
    std::vector<Card> cards;
    std::string error;
    ASSERT_FALSE(load_deck(GetParam().json, &cards, &error));
    EXPECT_EQ(0u, error.find(GetParam().error_start)) << error;
}

// Joins string literals into a deck with one valid Type A card plus the given fields. The argument
// must be a literal that begins with a comma: CARD_A(", \"label\": 5") adds a numeric label behind
// the uid. The macro closes the card, the list and the deck itself.
#define CARD_A(fields) "{\"cards\": [{\"type\": \"A\", \"uid\": \"01 02 03 04\"" fields "}]}"

// The UID size sits in the top two bits of the first ATQA byte: 04 is single, 44 double, 84
// triple, C4 unused. Access bits are stored together with their complements, so changing FF 07 80
// to FF 07 81 alters one copy only and no longer checks. Block 7 is a trailer because 7 % 4 is 3.
// Blocks 0, 7 and 64 have empty contents, yet the error is about the number, so that is checked
// before the length. Repeated UIDs are compared as bytes: "01 02 03 04" equals "01020304".
INSTANTIATE_TEST_SUITE_P(Deck, BadDecks, ::testing::Values(
    BadDeck{"{\"cards\": [", "deck: not valid JSON"},
    BadDeck{"[]", "deck: expected an object"},
    BadDeck{"{\"cards\": [], \"extra\": 1}", "deck.extra: unknown field"},
    BadDeck{"{}", "cards: missing"},
    BadDeck{"{\"cards\": {}}", "cards: expected a list"},
    BadDeck{"{\"cards\": []}", "cards: no cards"},
    BadDeck{"{\"cards\": [3]}", "cards[0]: expected an object"},
    BadDeck{"{\"cards\": [{\"uid\": \"01 02 03 04\"}]}", "cards[0].type: missing"},
    BadDeck{"{\"cards\": [{\"type\": \"C\"}]}", "cards[0].type: expected \"A\" or \"B\""},
    BadDeck{"{\"cards\": [{\"type\": \"A\"}]}", "cards[0].uid: missing"},
    BadDeck{"{\"cards\": [{\"type\": \"A\", \"uid\": \"01 02 03\"}]}", "cards[0].uid: expected 4 bytes, got 3"},
    BadDeck{"{\"cards\": [{\"type\": \"A\", \"uid\": \"01 02 03 0G\"}]}", "cards[0].uid: '01 02 03 0G' is not hex"},
    BadDeck{"{\"cards\": [{\"type\": \"A\", \"uid\": 16909060}]}", "cards[0].uid: expected a string"},
    BadDeck{CARD_A(", \"uuid\": \"01\""), "cards[0].uuid: unknown field"},
    BadDeck{CARD_A(", \"label\": 5"), "cards[0].label: expected a string"},
    BadDeck{CARD_A(", \"atqa\": \"04\""), "cards[0].atqa: expected 2 bytes, got 1"},
    BadDeck{CARD_A(", \"atqa\": \"44 00\""), "cards[0].atqa: its UID size bits say double, not single"},
    BadDeck{CARD_A(", \"atqa\": \"84 00\""), "cards[0].atqa: its UID size bits say triple"},
    BadDeck{CARD_A(", \"atqa\": \"C4 00\""), "cards[0].atqa: its UID size bits say an unused value"},
    BadDeck{"{\"cards\": [{\"type\": \"A\", \"uid\": \"88 01 02 03\"}]}",
            "cards[0].uid: starts with 88, the cascade tag"},
    BadDeck{CARD_A(", \"sak\": \"08 00\""), "cards[0].sak: expected 1 byte, got 2"},
    BadDeck{CARD_A(", \"ats\": \"06 75\""), "cards[0].ats: its first byte (TL) must be its length"},
    BadDeck{CARD_A(", \"applications\": []"), "cards[0].applications: needs an ats"},
    BadDeck{CARD_A(", \"ats\": \"01\", \"applications\": {}"), "cards[0].applications: expected a list"},
    BadDeck{CARD_A(", \"ats\": \"01\", \"applications\": [{\"fci\": \"\"}]"),
            "cards[0].applications[0]: give either name"},
    BadDeck{CARD_A(", \"ats\": \"01\", \"applications\": [{\"name\": \"A\", \"aid\": \"41\"}]"),
            "cards[0].applications[0]: give either name"},
    BadDeck{CARD_A(", \"ats\": \"01\", \"applications\": [{\"name\": \"\"}]"),
            "cards[0].applications[0].name: 1 to 16 bytes"},
    BadDeck{CARD_A(", \"ats\": \"01\", \"applications\": [{\"aid\": \"A0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\"}]"),
            "cards[0].applications[0].aid: 1 to 16 bytes"},
    BadDeck{CARD_A(", \"ats\": \"01\", \"applications\": [{\"name\": \"A\", \"fci\": \"6F\", \"sw\": \"9000\"}]"),
            "cards[0].applications[0].sw: unknown field"},
    BadDeck{CARD_A(", \"mifare\": []"), "cards[0].mifare: expected an object"},
    BadDeck{CARD_A(", \"mifare\": {\"key_a\": \"FF FF FF FF FF\"}"), "cards[0].mifare.key_a: expected 6 bytes, got 5"},
    BadDeck{CARD_A(", \"mifare\": {\"key_c\": \"FF FF FF FF FF FF\"}"), "cards[0].mifare.key_c: unknown field"},
    BadDeck{CARD_A(", \"mifare\": {\"access\": \"FF 07 81 69\"}"), "cards[0].mifare.access: access bits do not check"},
    BadDeck{CARD_A(", \"mifare\": {\"sectors\": {\"16\": {}}}"), "cards[0].mifare.sectors.16: no such sector (0 to 15)"},
    BadDeck{CARD_A(", \"mifare\": {\"sectors\": {\"two\": {}}}"), "cards[0].mifare.sectors.two: no such sector"},
    BadDeck{CARD_A(", \"mifare\": {\"sectors\": {\"2\": {\"blocks\": {}}}}"), "cards[0].mifare.sectors.2.blocks: unknown field"},
    BadDeck{CARD_A(", \"mifare\": {\"sectors\": {\"2\": {\"access\": \"00 00 00 00\"}}}"),
            "cards[0].mifare.sectors.2.access: access bits do not check"},
    BadDeck{CARD_A(", \"mifare\": {\"blocks\": {\"0\": \"\"}}"), "cards[0].mifare.blocks.0: block 0 holds the UID"},
    BadDeck{CARD_A(", \"mifare\": {\"blocks\": {\"7\": \"\"}}"), "cards[0].mifare.blocks.7: a sector trailer"},
    BadDeck{CARD_A(", \"mifare\": {\"blocks\": {\"64\": \"\"}}"), "cards[0].mifare.blocks.64: no such block (0 to 63)"},
    BadDeck{CARD_A(", \"mifare\": {\"blocks\": {\"4\": \"00 01\"}}"), "cards[0].mifare.blocks.4: expected 16 bytes, got 2"},
    BadDeck{"{\"cards\": [{\"type\": \"B\"}]}", "cards[0].pupi: missing"},
    BadDeck{"{\"cards\": [{\"type\": \"B\", \"pupi\": \"01 02 03 04\", \"sak\": \"08\"}]}", "cards[0].sak: unknown field"},
    BadDeck{"{\"cards\": [{\"type\": \"B\", \"pupi\": \"01 02 03 04\", \"protocol\": \"\"}]}",
            "cards[0].protocol: expected 1 byte, got 0"},
    BadDeck{"{\"cards\": [{\"type\": \"A\", \"uid\": \"01 02 03 04\"}, {\"type\": \"A\", \"uid\": \"01020304\"}]}",
            "cards[1].uid: the same as that of cards[0]"},
    // The parser would keep the last of two equal keys and hide the first.
    BadDeck{"{\"cards\": [], \"cards\": [{\"type\": \"B\", \"pupi\": \"01 02 03 04\"}]}", "cards: given twice"},
    BadDeck{CARD_A(", \"uid\": \"05 06 07 08\""), "cards[0].uid: given twice"},
    BadDeck{"{\"cards\": [{\"type\": \"B\", \"pupi\": \"01 02 03 04\"}, {\"type\": \"A\", \"label\": \"a\", "
            "\"uid\": \"01 02 03 04\", \"label\": \"b\"}]}",
            "cards[1].label: given twice"},
    BadDeck{CARD_A(", \"mifare\": {\"sectors\": {\"1\": {}, \"2\": {\"key_a\": \"00 00 00 00 00 00\", "
                   "\"key_a\": \"FF FF FF FF FF FF\"}}}"),
            "cards[0].mifare.sectors.2.key_a: given twice"},
    BadDeck{CARD_A(", \"ats\": \"01\", \"applications\": [{\"name\": \"A\"}, [1, {\"x\": 1}], "
                   "{\"name\": \"B\", \"name\": \"C\"}]"),
            "cards[0].applications[2].name: given twice"}));

// A number too large for a double is not valid JSON either: refused, not thrown past the
// loader (the simulator would abort).
TEST(Deck, ANumberPastADoubleIsRefused) {
    // The first text is a number by JSON's grammar, 592 times ten to the power 5359532, while a
    // double ends near 1.8e308. The second hides such a number inside a field, and the error must
    // still be about the deck as a whole and not about cards[0].sak.
    for (const char* json : {"592E5359532", R"({"cards": [{"type": "A", "uid": "01020304", "sak": 1e999}]})"}) {
        std::vector<Card> cards;
        std::string error;
        EXPECT_FALSE(load_deck(json, &cards, &error)) << json;
        EXPECT_EQ(0u, error.find("deck: not valid JSON")) << error;
    }
}

// An FCI that would not fit the tester's longest answer frame.
TEST(Deck, OverlongFciIsRefused) {
    // Two hex digits make a byte, so this is 251 bytes, one more than the limit.
    std::string fci(251 * 2, '0');
    std::string json = R"({"cards": [{"type": "A", "uid": "01 02 03 04", "ats": "01",
        "applications": [{"name": "A", "fci": ")" + fci + R"("}]}]})";
    std::vector<Card> cards;
    std::string error;
    EXPECT_FALSE(load_deck(json, &cards, &error));
    EXPECT_EQ(0u, error.find("cards[0].applications[0].fci: at most 250 bytes")) << error;
}

// Deck files are read whole, up to 16 MB and one byte more whatever the size the system
// gives: a file past 16 MB is refused, and so is a device that never ends (its size is 0).
// The file is sparse, so the test writes almost nothing.
TEST(Deck, FileOver16MBIsRefused) {
    // mkstemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/vmr410sim-deck-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // 16777217 bytes, the smallest size that is refused.
    ASSERT_EQ(0, ftruncate(fd, 16 * 1024 * 1024 + 1));
    close(fd);
    std::vector<Card> cards;
    std::string error;
    // These checks are not fatal, so the test goes on to unlink and leaves no file behind when one
    // fails.
    EXPECT_FALSE(load_deck_file(name, &cards, &error));
    EXPECT_EQ(std::string(name) + ": more than 16777216 bytes (16 MB); a deck may have at most that", error);
    unlink(name);
    error.clear();
    EXPECT_FALSE(load_deck_file("/dev/zero", &cards, &error));
    EXPECT_EQ("/dev/zero: more than 16777216 bytes (16 MB); a deck may have at most that", error);
}

// Many cards, each with an identifier of its own: loading takes time in proportion to
// them (the check for repeated identifiers once compared every pair), and a repeat is
// still found and named.
TEST(Deck, LargeDeckLoadsInTimeAndRepeatsAreFound) {
    // Half the cards are Type A and half Type B, 25000 of each.
    const int count = 50000;
    std::string json = "{\"cards\": [";
    // The longest entry, with its leading comma and space, takes 35 characters and the terminating
    // zero.
    char card[80];
    for (int i = 0; i < count; ++i) {
        // Dividing by two gives each A card and the B card after it the same number: cards 0 and 1
        // both get 01000000. That is allowed across types, and within one type every number is
        // new.
        snprintf(card, sizeof card, "%s{\"type\": \"%c\", \"%s\": \"%08X\"}", i ? ", " : "",
                 i % 2 ? 'B' : 'A', i % 2 ? "pupi" : "uid", 0x01000000u + (unsigned)i / 2);
        json += card;
    }
    std::vector<Card> cards;
    std::string error;
    // A steady clock does not jump when the system time is set, which would spoil the measurement.
    auto started = std::chrono::steady_clock::now();
    // json is kept without its closing brackets, so the second load can put one more card on the
    // same list.
    EXPECT_TRUE(load_deck(json + "]}", &cards, &error)) << error;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ((size_t)count, cards.size());
    // A generous limit: it is meant to catch time growing with the square of the count, not to
    // measure speed on a slow machine.
    EXPECT_LT(seconds, 15.0) << count << " cards";
    // 1E39 hex is 7737, carried by card 2 * 7737 = 15474 (Type A) and card 15475 (Type B). The
    // added card is Type B, so the second of them must be named.
    EXPECT_FALSE(load_deck(json + ", {\"type\": \"B\", \"pupi\": \"01001E39\"}]}", &cards, &error));
    EXPECT_EQ("cards[50000].pupi: the same as that of cards[15475]", error);
}

}  // namespace
