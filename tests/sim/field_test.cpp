// Field commands, the script timeline and the control file.
#include "sim/field.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim/control_file.h"
#include "sim_test_support.h"

namespace {

// The 4 is the highest card number the parser accepts, matching the four cards of the default
// deck. A rejected line fails the test without stopping it, and the caller then gets whatever the
// command holds.
FieldCommand parsed(const std::string& line) {
    FieldCommand command;
    std::string error;
    EXPECT_TRUE(parse_field_command(line, 4, &command, &error)) << line << ": " << error;
    return command;
}

struct ParseCase {
    const char* line;
    FieldCommandKind kind;
    int card;
};

// Shown with its control characters spelt out, as the case's name.
std::string shown(const char* line) {
    std::string text = "'";
    // Only the carriage return is spelt out, so "add 4\r" is named 'add 4\r' on one line of the
    // test output; other characters pass through as they are.
    for (const char* c = line; *c; ++c) text += *c == '\r' ? std::string("\\r") : std::string(1, *c);
    return text + "'";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it the parameter would be printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << shown(c.line); }

class ParseField : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseField, TakesTheCommand) {
    FieldCommand command = parsed(GetParam().line);
    EXPECT_EQ(GetParam().kind, command.kind);
    EXPECT_EQ(GetParam().card, command.card);
}

// Card 0 stands for "no card given", as real numbers start at 1. Blank lines parse successfully as
// FC_NONE instead of being errors, and a trailing carriage return is dropped, so lines with CRLF
// endings work.
INSTANTIATE_TEST_SUITE_P(Field, ParseField, ::testing::Values(
    ParseCase{"list", FC_LIST, 0}, ParseCase{"  remove 1", FC_REMOVE, 1},
    ParseCase{"add 4\r", FC_ADD, 4}, ParseCase{"reenter 2 ", FC_REENTER, 2},
    ParseCase{"reset", FC_RESET, 0}, ParseCase{"quit", FC_QUIT, 0},
    ParseCase{"help", FC_HELP, 0}, ParseCase{"", FC_NONE, 0}, ParseCase{"   ", FC_NONE, 0}));

struct BadLine {
    const char* line;
    const char* error;
};

void PrintTo(const BadLine& c, std::ostream* os) { *os << shown(c.line); }

class ParseFieldErrors : public ::testing::TestWithParam<BadLine> {};

TEST_P(ParseFieldErrors, SayWhatIsWrong) {
    FieldCommand command;
    std::string error;
    EXPECT_FALSE(parse_field_command(GetParam().line, 4, &command, &error));
    EXPECT_EQ(GetParam().error, error);
}

// The number must fill its whole word and lie in range, so "1x" fails like 0 and 5 do. Only after
// a good number is a further word reported, by name: "remove 1 2" complains of '2'.
INSTANTIATE_TEST_SUITE_P(Field, ParseFieldErrors, ::testing::Values(
    BadLine{"remove", "remove: needs a card number from 1 to 4"},
    BadLine{"remove 0", "remove: needs a card number from 1 to 4"},
    BadLine{"add 5", "add: needs a card number from 1 to 4"},
    BadLine{"reenter 1x", "reenter: needs a card number from 1 to 4"},
    BadLine{"list all", "list: unexpected 'all'"},
    BadLine{"remove 1 2", "remove: unexpected '2'"},
    BadLine{"leave 1", "unknown field command 'leave' (try help)"}));

// Commands count cards from 1 while field.cards counts from 0, so "remove 1" acts on cards[0].
TEST(Field, RemovedCardAnswersNothingUntilAddedBack) {
    Field field = default_field();
    run(field, CMD_REQA);
    run(field, CMD_SELECT);
    EXPECT_EQ("card 1 left the field\n", run_field_command(field, parsed("remove 1")));
    // Removing the addressed card must also clear the selection; -1 means that no card is
    // selected.
    EXPECT_EQ(-1, field.selected);
    EXPECT_EQ("card 1 is not in the field\n", run_field_command(field, parsed("remove 1")));
    // With card 1 gone, the wake-up and select reach the next Type A card, which the UID below
    // identifies.
    run(field, CMD_WUPA);
    Answer selected = run(field, CMD_SELECT);
    ASSERT_EQ(ST_OK, selected.status);
    // The UID takes bytes 1 to 4 of the select answer, after one leading byte. The status is
    // asserted first because these iterators would be invalid on an empty answer.
    EXPECT_EQ(UID_CLASSIC, Bytes(selected.data.begin() + 1, selected.data.begin() + 5));
    EXPECT_EQ("card 1 entered the field\n", run_field_command(field, parsed("add 1")));
    EXPECT_EQ(CARD_IDLE, field.cards[0].state);
    EXPECT_EQ("card 1 is already in the field\n", run_field_command(field, parsed("add 1")));
}

TEST(Field, ReenterAndResetBringCardsBackToIdle) {
    Field field = default_field();
    for (Card& card : field.cards) card.state = CARD_HALT;
    // card_leave takes an index from 0, so this removes card 3, whereas "reenter 2" below acts on
    // cards[1].
    card_leave(field, 2);
    run_field_command(field, parsed("reenter 2"));
    EXPECT_EQ(CARD_IDLE, field.cards[1].state);
    // Reentering touches the named card alone; the others keep HALT until the reset.
    EXPECT_EQ(CARD_HALT, field.cards[0].state);
    run_field_command(field, parsed("reset"));
    EXPECT_EQ(CARD_IDLE, field.cards[0].state);
    EXPECT_EQ(CARD_IDLE, field.cards[3].state);
    EXPECT_FALSE(field.cards[2].in_field);  // a field reset does not bring a card in
}

// A card woken from HALT is listed so: it falls back there.
TEST(Field, ListShowsWhereAnAwakeCardFallsBackTo) {
    Field field = default_field();
    for (Card& card : field.cards) card.state = CARD_HALT;
    run(field, CMD_WUPA);
    std::string list = field_listing(field);
    EXPECT_NE(std::string::npos, list.find("in field  READY (from HALT)   loses: falls back")) << list;
    // No card has stays_ready set here. The profile changes the field's rules, and that alone
    // turns the "loses" column from "falls back" to "stays READY".
    add_profile(field.rules, MODULE_STAY_READY);
    run(field, CMD_SELECT);
    list = field_listing(field);
    EXPECT_NE(std::string::npos, list.find("in field  ACTIVE (from HALT)  loses: stays READY")) << list;
}

TEST(Field, ListShowsEachCardItsStateAndTheAddressedOne) {
    Field field = default_field();
    // This flag belongs to card 2 alone. When card 1 is selected below, card 2 loses and stays
    // READY, which the listing must show next to the ACTIVE card 1.
    field.cards[1].stays_ready = true;
    run(field, CMD_REQA);
    run(field, CMD_SELECT);
    card_leave(field, 2);
    std::string list = field_listing(field);
    // The star marks the selected card; other lines have a space in its place. The runs of spaces
    // in these strings are part of the check, since they pin the column widths.
    EXPECT_NE(std::string::npos, list.find("* 1  A  A4 3B 1C 72  MIFARE Classic 1K + ISO/IEC 14443-4")) << list;
    EXPECT_NE(std::string::npos, list.find("in field  ACTIVE")) << list;
    EXPECT_NE(std::string::npos, list.find("  2  A  5E 82 D9 10")) << list;
    EXPECT_NE(std::string::npos, list.find("in field  READY               loses: stays READY  MIFARE Classic 4K\n")) << list;
    EXPECT_NE(std::string::npos, list.find("in field  ACTIVE              loses: falls back   MIFARE")) << list;
    // REQA does not wake a Type B card, so it is still IDLE, and its "loses" column is blank.
    EXPECT_NE(std::string::npos, list.find("ISO/IEC 14443-4 Type B               in field  IDLE                                    ISO/IEC"))
        << list;
    EXPECT_NE(std::string::npos, list.find("C7 19 6F 2B  ISO/IEC 14443-4")) << list;
    // A card outside the field shows a dash for its state.
    EXPECT_NE(std::string::npos, list.find("out       -")) << list;
    EXPECT_NE(std::string::npos, list.find("  4  B  3F 9A 52 E6  ISO/IEC 14443-4 Type B")) << list;
}

// Every kind fits its column, whatever kinds the deck holds: the state column starts at
// one place on every line.
TEST(Field, ListKindColumnFitsTheLongestKind) {
    Field field = field_from_deck(R"({"cards": [
        {"type": "A", "uid": "01 00 00 00", "ats": "01", "mifare": {}},
        {"type": "A", "uid": "02 00 00 00", "sak": "00"},
        {"type": "B", "pupi": "03 00 00 00"}]})");
    std::istringstream lines(field_listing(field));
    std::string line;
    std::vector<size_t> state_column;
    while (std::getline(lines, line)) state_column.push_back(line.find("  in field  IDLE"));
    ASSERT_EQ(3u, state_column.size());
    for (size_t column : state_column) EXPECT_EQ(state_column[0], column) << field_listing(field);
    std::string listed = field_listing(field);
    // This is the longest kind in the deck, so just two spaces separate it from the next column;
    // the shorter kinds are padded to match.
    EXPECT_NE(std::string::npos, listed.find("02 00 00 00  no MIFARE Classic, no ISO/IEC 14443-4  in field")) << listed;
}

TEST(Script, EventsComeInTimeOrder) {
    std::vector<ScriptEvent> events;
    std::string error;
    // The 0.5 s event is written second but must come first. The two events at 2.5 s keep their
    // order in the text, so the add still runs before the quit.
    ASSERT_TRUE(parse_script("# a timeline\n2.5 add 1\n\n0.5 remove 1   # first\n2.5 quit\n", 4, &events, &error))
        << error;
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(500000, events[0].at_us);
    EXPECT_EQ(FC_REMOVE, events[0].command.kind);
    EXPECT_EQ(FC_ADD, events[1].command.kind);
    EXPECT_EQ(FC_QUIT, events[2].command.kind);
}

TEST(Script, BadLinesAreNamedByNumber) {
    std::vector<ScriptEvent> events;
    std::string error;
    EXPECT_FALSE(parse_script("1 list\nsoon remove 1\n", 4, &events, &error));
    EXPECT_EQ("line 2: 'soon' is not a time: seconds, a number from 0 to 86400", error);
    EXPECT_FALSE(parse_script("1 list\n\n-1 list\n", 4, &events, &error));
    EXPECT_EQ("line 3: '-1' is not a time: seconds, a number from 0 to 86400", error);
    // "inf" and "nan" are spellings that C number parsing accepts, and 1e13 s is 1e19
    // microseconds, more than a signed 64-bit count holds. 86401 is just past the limit.
    for (const char* time : {"inf", "1e13", "nan", "86401"}) {
        EXPECT_FALSE(parse_script(std::string(time) + " list\n", 4, &events, &error)) << time;
        EXPECT_EQ(std::string("line 1: '") + time + "' is not a time: seconds, a number from 0 to 86400", error);
    }
    // An error in the command part keeps the command parser's own wording, with the line number
    // put in front.
    EXPECT_FALSE(parse_script("1 remove 9\n", 4, &events, &error));
    EXPECT_EQ("line 1: remove: needs a card number from 1 to 4", error);
    EXPECT_FALSE(parse_script("1\n", 4, &events, &error));
    EXPECT_EQ("line 1: no command after the time", error);
}

// Gives each test its own empty temporary file, so tests running in parallel cannot disturb one
// another.
class Control : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override {
        // mkstemp overwrites the X characters with the chosen name, so this must be a writable
        // array, not a pointer to a literal.
        char name[] = "/tmp/vmr410sim-control-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override { unlink(path.c_str()); }
    // The temporary stream closes at the end of the statement, which flushes the text before the
    // next poll looks for it.
    void append(const std::string& text) { std::ofstream(path, std::ios::app) << text; }
};

TEST_F(Control, ReadsOnlyLinesAppendedAfterOpening) {
    // Written before the file is opened, so this line must never be returned.
    append("list\n");
    ControlFile control;
    std::string error;
    ASSERT_TRUE(control_open(&control, path, &error)) << error;
    EXPECT_TRUE(control_poll(&control).empty());
    // "add" has no newline yet: the first poll holds it back, and the next one joins it to " 1" as
    // a single command.
    append("remove 1\nadd");
    EXPECT_EQ(std::vector<std::string>{"remove 1"}, control_poll(&control));
    append(" 1\n");
    EXPECT_EQ(std::vector<std::string>{"add 1"}, control_poll(&control));
    EXPECT_TRUE(control_poll(&control).empty());
}

TEST_F(Control, FileThatShrankIsReadFromItsStart) {
    ControlFile control;
    std::string error;
    ASSERT_TRUE(control_open(&control, path, &error));
    append("remove 1\nremove 2\n");
    // This poll moves the read position to 18 bytes. The rewritten file has only 6, and that is
    // how the shrinking shows.
    control_poll(&control);
    std::ofstream(path, std::ios::trunc) << "add 1\n";
    EXPECT_EQ(std::vector<std::string>{"add 1"}, control_poll(&control));
}

// A huge append is taken a bounded piece at a time, nothing lost or repeated.
TEST_F(Control, HugeAppendIsReadInBoundedPieces) {
    ControlFile control;
    std::string error;
    ASSERT_TRUE(control_open(&control, path, &error));
    std::string lines;
    for (int i = 0; i < 20000; ++i) lines += "reenter " + std::to_string(i % 4 + 1) + "\n";  // 200 KB
    append(lines);
    std::vector<std::string> all, got = control_poll(&control);
    EXPECT_TRUE(control.more);
    // Each line is 10 bytes, so one read yields at most CONTROL_READ_MAX / 10 whole lines, plus
    // one completed from a piece held over.
    EXPECT_LE(got.size(), (size_t)CONTROL_READ_MAX / 10 + 1);
    // The limit of 10 polls ends the test even if polling kept returning lines.
    for (int polls = 0; polls < 10 && !got.empty(); ++polls, got = control_poll(&control))
        all.insert(all.end(), got.begin(), got.end());
    EXPECT_FALSE(control.more);
    ASSERT_EQ(20000u, all.size());
    EXPECT_EQ("reenter 1", all.front());
    // The last i is 19999, and 19999 % 4 + 1 is 4.
    EXPECT_EQ("reenter 4", all.back());
}

TEST_F(Control, MissingFileIsCreated) {
    unlink(path.c_str());
    ControlFile control;
    std::string error;
    ASSERT_TRUE(control_open(&control, path, &error)) << error;
    EXPECT_EQ(0, access(path.c_str(), F_OK));
    // Only the file itself is created, not its directory, and the error has to name the path.
    EXPECT_FALSE(control_open(&control, "/nonexistent/dir/control", &error));
    EXPECT_NE(std::string::npos, error.find("/nonexistent/dir/control"));
}

}  // namespace
