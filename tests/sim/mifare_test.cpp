// MIFARE Classic 1K memory and access rules, through the reader's commands.
#include "sim/mifare.h"

#include "sim/field.h"
#include "sim_test_support.h"

namespace {

const Bytes OTHER_KEY = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
const Bytes KEY_B = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
const Bytes UID = {0x11, 0x22, 0x33, 0x44};
const Bytes PATTERN = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// The access bytes (with byte 9 = 69) giving blocks 0 to 3 of a sector these conditions.
Bytes access_bytes(const int condition[4]) {
    uint8_t c1 = 0, c2 = 0, c3 = 0;
    for (int b = 0; b < 4; ++b) {
        c1 |= ((condition[b] >> 2) & 1) << b;
        c2 |= ((condition[b] >> 1) & 1) << b;
        c3 |= (condition[b] & 1) << b;
    }
    return {(uint8_t)((~c2 & 0x0F) << 4 | (~c1 & 0x0F)), (uint8_t)(c1 << 4 | (~c3 & 0x0F)),
            (uint8_t)(c3 << 4 | c2), 0x69};
}

class Mifare : public ::testing::Test {
protected:
    Field field = field_from_deck(R"({"cards": [{"type": "A", "uid": "11 22 33 44",
        "mifare": {"key_a": "3C 5A 7E 91 B4 D2", "key_b": "B0 B1 B2 B3 B4 B5"}}]})");

    void SetUp() override { select(); }
    // A refused access ends the session; the card is requested and selected anew. A card
    // still in its session takes the first request as unexpected, falls back and answers
    // the second.
    void select() {
        if (card().state == CARD_ACTIVE) {
            ASSERT_EQ(ST_NO_CARD, run(field, CMD_REQA).status);
        }
        ASSERT_EQ(ST_OK, run(field, CMD_REQA).status);
        ASSERT_EQ(ST_OK, run(field, CMD_SELECT).status);
    }
    uint8_t auth(uint8_t block, const Bytes& key = START_KEY, const Bytes& uid = UID,
                 uint8_t key_type = MF_KEY_A) {
        return run(field, CMD_MF_AUTH, auth_data(key, block, uid, key_type)).status;
    }
    Answer read(uint8_t block) { return run(field, CMD_MF_READ, {block}); }
    uint8_t write(uint8_t block, const Bytes& content) {
        return run(field, CMD_MF_WRITE, write_data(block, content)).status;
    }
    Card& card() { return field.cards[0]; }
};

TEST_F(Mifare, ReadAndWriteNeedAuthentication) {
    EXPECT_EQ(ST_NOT_AUTHENTICATED, read(4).status);
    select();
    EXPECT_EQ(ST_NOT_AUTHENTICATED, write(4, PATTERN));
    EXPECT_EQ(Bytes(16, 0), Bytes(card().blocks[4], card().blocks[4] + 16));
}

TEST_F(Mifare, WriteReadsBack) {
    ASSERT_EQ(ST_OK, auth(4));
    ASSERT_EQ(ST_OK, write(5, PATTERN));
    Answer answer = read(5);
    EXPECT_EQ(ST_OK, answer.status);
    EXPECT_EQ(PATTERN, answer.data);
}

TEST_F(Mifare, AuthenticationCoversOneSectorOnly) {
    ASSERT_EQ(ST_OK, auth(4));
    EXPECT_EQ(ST_OK, read(7).status);
    EXPECT_EQ(ST_NOT_AUTHENTICATED, read(8).status);
    select();
    ASSERT_EQ(ST_OK, auth(4));
    EXPECT_EQ(ST_NOT_AUTHENTICATED, read(3).status);
}

// The card ends its session on every refusal: it falls back and hears nothing but a
// request, so the next command finds no card.
struct RefusalCase {
    const char* what;
    uint8_t code;
    Bytes data;
    uint8_t status;
    bool requests = false;  // starts with a request: the card must be IDLE for it
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class Refusal : public Mifare, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, EndsTheSession) {
    const RefusalCase& c = GetParam();
    ASSERT_EQ(ST_OK, auth(4));  // a session that the refusal ends
    if (c.requests) {
        // The card ends the session on the request it does not expect, then is requested anew.
        EXPECT_EQ(ST_NO_CARD, run(field, c.code, c.data).status);
        EXPECT_EQ(CARD_IDLE, card().state);
    }
    EXPECT_EQ(c.status, run(field, c.code, c.data).status);
    EXPECT_EQ(CARD_IDLE, card().state);
    EXPECT_EQ(-1, field.selected);
    EXPECT_EQ(ST_NO_CARD, read(4).status);
    EXPECT_EQ(ST_NO_CARD, write(4, PATTERN));
    EXPECT_EQ(ST_NO_CARD, auth(4));
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_HLTA).status);
    // Requested anew, the card needs a new authentication.
    select();
    EXPECT_EQ(ST_NOT_AUTHENTICATED, read(4).status);
}

INSTANTIATE_TEST_SUITE_P(Mifare, Refusal, ::testing::Values(
    RefusalCase{"wrong key", CMD_MF_AUTH, auth_data(OTHER_KEY, 4, UID), ST_AUTH_FAILED},
    RefusalCase{"wrong key B", CMD_MF_AUTH, auth_data(OTHER_KEY, 4, UID, MF_KEY_B), ST_AUTH_FAILED},
    RefusalCase{"another card's UID", CMD_MF_AUTH, auth_data(START_KEY, 4, UID_CLASSIC), ST_AUTH_FAILED},
    RefusalCase{"read outside the sector", CMD_MF_READ, {8}, ST_NOT_AUTHENTICATED},
    RefusalCase{"write outside the sector", CMD_MF_WRITE, write_data(0, PATTERN), ST_NOT_AUTHENTICATED},
    RefusalCase{"wrong key in the combined read", CMD_REQ_SEL_AUTH_READ, join({{MF_KEY_A, 4}, OTHER_KEY}),
                ST_AUTH_FAILED, true}));

TEST_F(Mifare, WriteOfBlockZeroEndsTheSession) {
    ASSERT_EQ(ST_OK, auth(0));
    EXPECT_EQ(ST_ACCESS_DENIED, write(0, PATTERN));
    EXPECT_EQ(ST_NO_CARD, read(1).status);
}

// A card woken from HALT goes back to HALT: only WUPA brings it back.
TEST_F(Mifare, RefusalAfterWakeUpFallsBackToHalt) {
    ASSERT_EQ(ST_OK, run(field, CMD_HLTA).status);
    ASSERT_EQ(ST_OK, run(field, CMD_WUPA).status);
    ASSERT_EQ(ST_OK, run(field, CMD_SELECT).status);
    EXPECT_EQ(ST_AUTH_FAILED, auth(4, OTHER_KEY));
    EXPECT_EQ(CARD_HALT, card().state);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_REQA).status);
    EXPECT_EQ(ST_OK, run(field, CMD_WUPA).status);
}

// The module refuses bad parameters itself: nothing reaches the card, whose session
// goes on.
TEST_F(Mifare, OutOfRangeBlockAndUnknownKeyTypeAreRefusedByTheModule) {
    ASSERT_EQ(ST_OK, auth(60));
    EXPECT_EQ(ST_BAD_PARAMETER, auth(64));
    EXPECT_EQ(ST_BAD_PARAMETER, auth(4, START_KEY, UID, 0x62));
    EXPECT_EQ(ST_BAD_PARAMETER, read(64).status);
    EXPECT_EQ(ST_BAD_PARAMETER, write(200, PATTERN));
    EXPECT_EQ(ST_OK, read(61).status);
}

TEST_F(Mifare, BlockZeroHoldsTheUidAndIsReadOnly) {
    ASSERT_EQ(ST_OK, auth(0));
    Answer answer = read(0);
    ASSERT_EQ(ST_OK, answer.status);
    EXPECT_EQ(join({UID, {0x11 ^ 0x22 ^ 0x33 ^ 0x44, 0x08, 0x04, 0x00}}),
              Bytes(answer.data.begin(), answer.data.begin() + 8));
    EXPECT_EQ(ST_ACCESS_DENIED, write(0, PATTERN));
    select();
    ASSERT_EQ(ST_OK, auth(0));
    EXPECT_EQ(answer.data, read(0).data);
    EXPECT_EQ(ST_OK, write(1, PATTERN));  // the rest of sector 0 is writable
}

// Transport access bits FF 07 80 69: key A reads back as zeros, the access bits and key B
// as stored.
TEST_F(Mifare, TrailerReadHidesKeyA) {
    ASSERT_EQ(ST_OK, auth(7));
    Answer answer = read(7);
    ASSERT_EQ(ST_OK, answer.status);
    EXPECT_EQ(join({Bytes(6, 0), {0xFF, 0x07, 0x80, 0x69}, KEY_B}), answer.data);
}

TEST_F(Mifare, TrailerWriteWithKeyAChangesTheKey) {
    ASSERT_EQ(ST_OK, auth(7));
    ASSERT_EQ(ST_OK, write(7, join({OTHER_KEY, {0xFF, 0x07, 0x80, 0x69}, KEY_B})));
    EXPECT_EQ(ST_AUTH_FAILED, auth(4));
    select();
    EXPECT_EQ(ST_OK, auth(4, OTHER_KEY));
    EXPECT_EQ(ST_AUTH_FAILED, auth(8, OTHER_KEY));  // other sectors keep theirs
}

TEST_F(Mifare, TrailerWriteWithAccessBitsThatDoNotCheckIsRefused) {
    ASSERT_EQ(ST_OK, auth(7));
    Bytes before(card().blocks[7], card().blocks[7] + 16);
    EXPECT_EQ(ST_BAD_PARAMETER, write(7, join({OTHER_KEY, {0xFF, 0x07, 0x81, 0x69}, KEY_B})));
    EXPECT_EQ(before, Bytes(card().blocks[7], card().blocks[7] + 16));
}

// In the transport configuration key B is readable, so it cannot serve as a key: every
// access after it is refused, the trailer's too.
TEST_F(Mifare, ReadableKeyBAuthenticatesButOpensNothing) {
    for (uint8_t block : {4, 7}) {
        for (bool writing : {false, true}) {
            select();
            ASSERT_EQ(ST_OK, auth(block, KEY_B, UID, MF_KEY_B));
            Answer answer = writing ? Answer{write(block, join({START_KEY, {0xFF, 0x07, 0x80, 0x69}, KEY_B})), {}}
                                    : read(block);
            EXPECT_EQ(ST_ACCESS_DENIED, answer.status) << (writing ? "write " : "read ") << (int)block;
            EXPECT_TRUE(answer.data.empty());
            EXPECT_EQ(CARD_IDLE, card().state);
        }
    }
}

struct AccessCase {
    int data_condition;  // C1C2C3 of block 0 of sector 1 (block 4)
    uint8_t key_type;
    uint8_t read_status, write_status;
};

void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << "condition " << c.data_condition << (c.key_type == MF_KEY_A ? " key A" : " key B");
}

class DataAccess : public Mifare, public ::testing::WithParamInterface<AccessCase> {};

// Trailer condition 011: key B is not readable, so both keys are real keys.
TEST_P(DataAccess, FollowsTheAccessConditions) {
    const AccessCase& c = GetParam();
    const int conditions[4] = {c.data_condition, 0, 0, 3};
    Bytes access = access_bytes(conditions);
    ASSERT_TRUE(mf_access_valid(access.data()));
    mf_set_trailer(card(), 1, START_KEY.data(), access.data(), KEY_B.data());
    const Bytes& key = c.key_type == MF_KEY_A ? START_KEY : KEY_B;
    ASSERT_EQ(ST_OK, auth(4, key, UID, c.key_type));
    EXPECT_EQ(c.read_status, read(4).status);
    select();
    ASSERT_EQ(ST_OK, auth(4, key, UID, c.key_type));
    EXPECT_EQ(c.write_status, write(4, PATTERN));
}

INSTANTIATE_TEST_SUITE_P(Mifare, DataAccess, ::testing::Values(
    AccessCase{0, MF_KEY_A, ST_OK, ST_OK},                       // 000
    AccessCase{0, MF_KEY_B, ST_OK, ST_OK},
    AccessCase{2, MF_KEY_A, ST_OK, ST_ACCESS_DENIED},            // 010 read only
    AccessCase{2, MF_KEY_B, ST_OK, ST_ACCESS_DENIED},
    AccessCase{4, MF_KEY_A, ST_OK, ST_ACCESS_DENIED},            // 100 key B writes
    AccessCase{4, MF_KEY_B, ST_OK, ST_OK},
    AccessCase{3, MF_KEY_A, ST_ACCESS_DENIED, ST_ACCESS_DENIED}, // 011 key B only
    AccessCase{3, MF_KEY_B, ST_OK, ST_OK},
    AccessCase{5, MF_KEY_A, ST_ACCESS_DENIED, ST_ACCESS_DENIED}, // 101 key B reads
    AccessCase{5, MF_KEY_B, ST_OK, ST_ACCESS_DENIED},
    AccessCase{7, MF_KEY_A, ST_ACCESS_DENIED, ST_ACCESS_DENIED}, // 111 never
    AccessCase{7, MF_KEY_B, ST_ACCESS_DENIED, ST_ACCESS_DENIED}));

TEST(MifareAccess, ConditionsDecodeFromTheTransportBytes) {
    EXPECT_TRUE(mf_access_valid(MF_TRANSPORT_ACCESS));
    for (int block = 0; block < 3; ++block) EXPECT_EQ(0, mf_access_condition(MF_TRANSPORT_ACCESS, block));
    EXPECT_EQ(1, mf_access_condition(MF_TRANSPORT_ACCESS, 3));
    const uint8_t flipped[3] = {0xFF, 0x07, 0x88};
    EXPECT_FALSE(mf_access_valid(flipped));
}

TEST(MifareCommands, NeedAnActiveMifareCardOutsideIso4) {
    Field field = default_field();
    Bytes auth = auth_data(START_KEY, 4, UID_ISO4);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_MF_AUTH, auth).status);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_MF_READ, {4}).status);

    run(field, CMD_REQA);
    run(field, CMD_SELECT);  // the payment card: MIFARE until RATS
    EXPECT_EQ(ST_OK, run(field, CMD_MF_AUTH, auth_data(START_KEY, 4, UID_PAYMENT)).status);
    run(field, CMD_RATS);
    EXPECT_EQ(ST_WRONG_STATE, run(field, CMD_MF_AUTH, auth_data(START_KEY, 4, UID_PAYMENT)).status);
    EXPECT_EQ(ST_WRONG_STATE, run(field, CMD_MF_READ, {4}).status);

    card_leave(field, 0);
    card_leave(field, 1);
    run(field, CMD_REQA);
    run(field, CMD_SELECT);  // the ISO/IEC 14443-4 card has no MIFARE memory
    EXPECT_EQ(ST_WRONG_STATE, run(field, CMD_MF_AUTH, auth).status);
}

TEST(MifareCommands, DefaultDeckTakesTheTestersStartKeyOnEverySector) {
    Field field = default_field();
    for (int card = 0; card < 2; ++card) {
        run_field_command(field, FieldCommand{FC_RESET, 0});
        for (int other = 0; other < 4; ++other)
            if (other != card) card_leave(field, other);
        run(field, CMD_REQA);
        ASSERT_EQ(ST_OK, run(field, CMD_SELECT).status);
        for (uint8_t sector = 0; sector < 16; ++sector)
            EXPECT_EQ(ST_OK, run(field, CMD_MF_AUTH,
                                 auth_data(START_KEY, sector * 4, id_of(field.cards[card]))).status)
                << "card " << card << " sector " << (int)sector;
        for (int other = 0; other < 4; ++other) card_enter(field, other);
    }
}

TEST(MifareCommands, ReqSelAuthReadRunsItsFourStages) {
    Field field = default_field();
    Answer answer = run(field, CMD_REQ_SEL_AUTH_READ, join({{MF_KEY_A, 0x01}, START_KEY}));
    ASSERT_EQ(ST_OK, answer.status);
    EXPECT_EQ(join({UID_PAYMENT, Bytes(field.cards[0].blocks[1], field.cards[0].blocks[1] + 16)}),
              answer.data);
    EXPECT_EQ(CARD_ACTIVE, field.cards[0].state);
    EXPECT_EQ(ST_OK, run(field, CMD_MF_READ, {0x02}).status);  // still authenticated

    // The request stage wakes IDLE cards only: the card just read is ACTIVE, falls back to
    // IDLE and is woken and selected again.
    EXPECT_EQ(ST_AUTH_FAILED,
              run(field, CMD_REQ_SEL_AUTH_READ, join({{MF_KEY_A, 0x01}, OTHER_KEY})).status);
    for (int i = 0; i < 4; ++i) card_leave(field, i);
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_REQ_SEL_AUTH_READ, join({{MF_KEY_A, 0x01}, START_KEY})).status);
}

TEST(MifareCommands, MemoryOutlivesLeavingTheField) {
    Field field = default_field();
    run(field, CMD_REQA);
    run(field, CMD_SELECT);
    run(field, CMD_MF_AUTH, auth_data(START_KEY, 8, UID_PAYMENT));
    ASSERT_EQ(ST_OK, run(field, CMD_MF_WRITE, write_data(9, PATTERN)).status);
    run_field_command(field, FieldCommand{FC_REENTER, 1});
    EXPECT_EQ(ST_NO_CARD, run(field, CMD_MF_READ, {9}).status);
    Answer answer = run(field, CMD_REQ_SEL_AUTH_READ, join({{MF_KEY_A, 9}, START_KEY}));
    EXPECT_EQ(join({UID_PAYMENT, PATTERN}), answer.data);
}

}  // namespace
