// Status tables: every reason a command fails is sent as the table's byte, from the
// single commands to REQ_SEL_AUTH_READ's stages, and a table that would send 00 for a
// failure is refused naming the entry.
#include "sim/trace.h"

#include "sim_test_support.h"

namespace {

// Six bytes like START_KEY, so an authentication with it is well formed and fails on the key, not
// on the length.
const Bytes WRONG_KEY = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Frames sent in turn to a fresh default field; the last one's answer has the reason.
struct ReasonCase {
    const char* name;
    // Only the last answer is checked. The earlier frames just bring the field into the state in
    // which the last one fails.
    std::vector<Bytes> frames;
    uint8_t default_value, alt_value;  // as the tables are given: 01 to 09; 10, 13, 20 to 24
};

// GoogleTest finds this by the argument's type and prints the case's name where it would otherwise
// dump the bytes.
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

// Flips one bit of the last byte, leaving length and code as built, so the checksum is the one
// thing wrong.
Bytes bad_checksum() {
    Bytes frame = frame_of(CMD_REQA);
    frame.back() ^= 0x10;
    return frame;
}

// Must stay above REASONS: constants in one source file are initialised in order, and the rows
// copy these frames.
const Bytes REQA = frame_of(CMD_REQA), SELECT = frame_of(CMD_SELECT);

// Some rows pin the order of checks: unauthenticated reads give 03 for block 4 but 09 for block
// 0x40, so the range is checked before the authentication. Under alt, 02, 03 and 04 all become 13.
// rsar_no_card first halts the three Type A cards one by one, since a halted card stays out of a
// REQA.
const ReasonCase REASONS[] = {
    {"select_with_no_card_ready", {SELECT}, 0x01, 0x10},
    {"hlta_with_no_card_active", {frame_of(CMD_HLTA)}, 0x01, 0x10},
    {"wrong_key", {REQA, SELECT, frame_of(CMD_MF_AUTH, auth_data(WRONG_KEY, 4, UID_PAYMENT))}, 0x02, 0x13},
    {"read_outside_the_sector", {REQA, SELECT, frame_of(CMD_MF_READ, {0x04})}, 0x03, 0x13},
    {"write_to_block_0",
     {REQA, SELECT, frame_of(CMD_MF_AUTH, auth_data(START_KEY, 0, UID_PAYMENT)),
      frame_of(CMD_MF_WRITE, write_data(0, Bytes(16, 0x00)))},
     0x04, 0x13},
    {"reqa_with_data", {frame_of(CMD_REQA, {0x00})}, 0x05, 0x20},
    {"len_zero", {{0x02, 0x00, 0xFF}}, 0x05, 0x20},
    {"unknown_code", {frame_of(0x99)}, 0x06, 0x21},
    {"bad_checksum", {bad_checksum()}, 0x07, 0x22},
    {"rats_twice", {REQA, SELECT, frame_of(CMD_RATS), frame_of(CMD_RATS)}, 0x08, 0x23},
    {"block_64", {REQA, SELECT, frame_of(CMD_MF_READ, {0x40})}, 0x09, 0x24},
    // REQ_SEL_AUTH_READ: the first stage that fails gives the status, as its table says.
    {"rsar_no_card", {REQA, SELECT, frame_of(CMD_HLTA), REQA, SELECT, frame_of(CMD_HLTA), REQA, SELECT,
                      frame_of(CMD_HLTA), frame_of(CMD_REQ_SEL_AUTH_READ, join({{0x60, 0x04}, START_KEY}))},
     0x01, 0x10},
    {"rsar_wrong_key", {frame_of(CMD_REQ_SEL_AUTH_READ, join({{0x60, 0x04}, WRONG_KEY}))}, 0x02, 0x13},
    {"rsar_block_64", {frame_of(CMD_REQ_SEL_AUTH_READ, join({{0x60, 0x40}, START_KEY}))}, 0x09, 0x24},
};

// Builds a new field on each call, so the state one table's run leaves behind can't reach the
// next. The table is set before the first frame.
Bytes last_answer(const ReasonCase& c, const char* table) {
    Field field = default_field();
    // EXPECT, because ASSERT returns without a value and can't be used in a function that returns
    // Bytes.
    EXPECT_TRUE(status_table_by_name(table, &field.statuses)) << table;
    Bytes answer;
    for (const Bytes& frame : c.frames) answer = answer_frame(field, frame.data(), frame.size());
    return answer;
}

class StatusReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(StatusReasons, AreSentAsTheTableSays) {
    const ReasonCase& c = GetParam();
    const struct {
        const char* table;
        // single sends 6F for every reason, so ReasonCase holds no value for it.
        uint8_t value;
    } tables[] = {{"default", c.default_value}, {"alt", c.alt_value}, {"single", 0x6F}};
    for (const auto& t : tables) {
        Bytes answer = last_answer(c, t.table);
        // Four bytes is a frame without data: a failure sends its status and nothing more.
        ASSERT_EQ(4u, answer.size()) << t.table << ": " << hex(answer);
        EXPECT_EQ(frame_of(t.value), answer) << t.table;
    }
}

// The case names become part of the test names, so they must be unique and keep to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Tables, StatusReasons, ::testing::ValuesIn(REASONS),
                         [](const ::testing::TestParamInfo<ReasonCase>& param_info) { return param_info.param.name; });

// A success is 00 under every table, its data as ever.
TEST(StatusTables, SuccessIsZeroUnderEveryTable) {
    for (const char* table : {"default", "alt", "single"}) {
        // A new field for each table: cards woken by one REQA would take a second as unexpected
        // and stay silent.
        Field field = default_field();
        ASSERT_TRUE(status_table_by_name(table, &field.statuses));
        EXPECT_EQ(frame_of(0x00, {0x04, 0x00}), answer_frame(field, REQA.data(), REQA.size())) << table;
    }
    StatusTable table;
    EXPECT_FALSE(status_table_by_name("other", &table));
    EXPECT_EQ("default, alt, single", status_table_names());
}

// No value of alt is one the default table uses: a host that took 01 for "no card" is
// caught by it.
TEST(StatusTables, AltSharesNoValueWithTheDefault) {
    StatusTable alt;
    ASSERT_TRUE(status_table_by_name("alt", &alt));
    // Starts at 1 because 00 for success is common to both tables. Every pair is compared, not
    // just the two values of the same reason.
    for (int reason = 1; reason < STATUS_REASONS; ++reason)
        for (int other = 1; other < STATUS_REASONS; ++other)
            EXPECT_NE(DEFAULT_STATUS_TABLE.value[other], alt.value[reason]) << status_reason_key(reason);
}

// The quirks go by the reason, not the byte: under single an unknown command and an
// absent card are both 6F, but only the malformed command mutes the module.
TEST(StatusTables, QuirksGoByTheReason) {
    Field field = default_field();
    const Bytes select = SELECT, unknown = frame_of(0x99);
    ASSERT_TRUE(status_table_by_name("single", &field.statuses));
    raise_quirk(field.quirks, QUIRK_MUTE_AFTER_ERROR);
    EXPECT_EQ(frame_of(0x6F), answer_frame(field, select.data(), select.size()));  // no card: served on
    EXPECT_EQ(frame_of(0x00, {0x04, 0x00}), answer_frame(field, REQA.data(), REQA.size()));
    EXPECT_EQ(frame_of(0x6F), answer_frame(field, unknown.data(), unknown.size()));
    // Even a request no card answers gets a 6F frame, so an empty answer can only be the mute.
    EXPECT_EQ(Bytes(), answer_frame(field, REQA.data(), REQA.size()));  // muted once
}

TEST(StatusTables, TraceNamesFollowTheTable) {
    StatusTable alt, single;
    ASSERT_TRUE(status_table_by_name("alt", &alt));
    ASSERT_TRUE(status_table_by_name("single", &single));
    EXPECT_EQ("NO_CARD", status_name(alt, 0x10));
    // alt sends 13 for three reasons, so the byte alone can't tell them apart and the name lists
    // them all.
    EXPECT_EQ("AUTH_FAILED/NOT_AUTHENTICATED/ACCESS_DENIED", status_name(alt, 0x13));
    EXPECT_EQ("?", status_name(alt, 0x01));  // the default's no card means nothing here
    // Where all reasons share one byte, a single word replaces the list.
    EXPECT_EQ("FAILED", status_name(single, 0x6F));
    EXPECT_EQ("OK", status_name(single, 0x00));
    const Bytes no_card = frame_of(0x10);
    EXPECT_EQ("status 10 (NO_CARD)", decode_answer(CMD_SELECT, no_card.data(), no_card.size(), alt));
    const Bytes old = frame_of(0x01);
    EXPECT_EQ(std::string::npos, decode_answer(CMD_SELECT, old.data(), old.size(), alt).find("NO_CARD"));
}

// The table goes in as raw JSON, so the caller brings the quotes or braces. The one card keeps the
// rest of the deck loadable.
std::string table_deck(const std::string& table) {
    return R"({"status_table": )" + table + R"(, "cards": [{"type": "A", "uid": "01020304"}]})";
}

// Has no outer braces, so that tests can add, drop or change entries. Values run in reason order
// from 10 to 18, which makes reason n's byte 0x0F + n.
const char ALL_REASONS[] = R"("no_card": "10", "auth_failed": "11", "not_authenticated": "12",
    "access_denied": "13", "wrong_length": "14", "unknown_command": "15", "bad_checksum": "16",
    "wrong_state": "17", "bad_parameter": "18")";

TEST(StatusTables, ADeckNamesATableOrGivesEachReasonItsByte) {
    std::vector<Card> cards;
    std::string error;
    // One table is carried through all three loads, so each starts from what the last one left.
    StatusTable table = DEFAULT_STATUS_TABLE;
    ASSERT_TRUE(load_deck(table_deck(R"("single")"), &cards, &error, &table)) << error;
    EXPECT_EQ(0x6F, table.value[ST_WRONG_STATE]);
    ASSERT_TRUE(load_deck(table_deck(std::string("{") + ALL_REASONS + "}"), &cards, &error, &table)) << error;
    for (int reason = 1; reason < STATUS_REASONS; ++reason)
        EXPECT_EQ(0x0F + reason, table.value[reason]) << status_reason_key(reason);
    EXPECT_EQ(0x00, table.value[ST_OK]);
    // A deck without one leaves the table as it was.
    ASSERT_TRUE(load_deck(R"({"cards": [{"type": "A", "uid": "01020304"}]})", &cards, &error, &table)) << error;
    // Still 18 from the load before; a reset to the default would give 09.
    EXPECT_EQ(0x18, table.value[ST_BAD_PARAMETER]);
}

TEST(StatusTables, ABadTableIsRefusedNamingTheEntry) {
    std::string with_zero = ALL_REASONS;
    // The quotes are part of the search, so just the value is replaced and the text keeps its
    // length.
    with_zero.replace(with_zero.find("\"17\""), 4, "\"00\"");
    std::string without_one = ALL_REASONS;
    // Takes the leading comma along, so what remains is valid JSON and the missing entry is the
    // only fault.
    const std::string checksum_entry = ", \"bad_checksum\": \"16\"";
    without_one.erase(without_one.find(checksum_entry), checksum_entry.size());
    std::string long_value = ALL_REASONS;
    long_value.replace(long_value.find("\"10\""), 4, "\"1000\"");
    const struct {
        // An empty error marks the unedited list, which must load; it shows that the refusals come
        // from the edits.
        std::string table, error;
    } cases[] = {
        {"{" + with_zero + "}", "status_table.wrong_state: 00 is success"},
        {"{" + without_one + "}", "status_table.bad_checksum: missing"},
        {std::string("{") + ALL_REASONS + R"(, "no_answer": "19"})", "status_table.no_answer: no such reason"},
        {R"({"ok": "01"})", "status_table.ok: no such reason"},
        {std::string("{") + ALL_REASONS + "}", ""},
        {R"("strict")", "status_table: unknown table 'strict'; the tables are default, alt, single"},
        {"16", "status_table: expected a table's name"},
        {"{" + long_value + "}", "status_table.no_card: expected 1 byte, got 2"},
    };
    for (const auto& c : cases) {
        std::vector<Card> cards;
        std::string error;
        StatusTable table = DEFAULT_STATUS_TABLE;
        bool loaded = load_deck(table_deck(c.table), &cards, &error, &table);
        if (c.error.empty()) {
            EXPECT_TRUE(loaded) << error;
            continue;
        }
        EXPECT_FALSE(loaded) << c.table;
        // Position 0 means the message starts with this text; more may follow it.
        EXPECT_EQ(0u, error.find(c.error)) << error;
        // In the wrong_state case no_card is a valid 10 ahead of the bad entry, so a table written
        // entry by entry would show 10 here.
        EXPECT_EQ(0x01, table.value[ST_NO_CARD]) << "a refused deck leaves the table alone";
    }
}

}  // namespace
