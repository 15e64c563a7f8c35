/*
 * Turns one command frame from the line into the answer frame the simulated module sends back. A
 * frame has its length and checksum verified, its code looked up in a table that fixes the data
 * length, and then one handler acts on the cards in the field. Handlers pass back an Answer with a
 * symbolic status; its byte value is chosen only when the answer is framed. The Field is the
 * shared state: which card is addressed, its session, and the quirks, which are applied at the
 * stage whose fault they imitate. Since handlers change card state, the order of commands matters.
 */
#include "sim/commands.h"

#include <cstring>
#include <utility>

#include "reader/reader_protocol.h"
#include "sim/apdu.h"
#include "sim/mifare.h"
#include "sim/status.h"
#include "sim/type_a.h"
#include "sim/type_b.h"

enum { ANY_LENGTH = -1 };

struct CommandInfo {
    uint8_t code;
    const char* name;
    int data_count;  // or ANY_LENGTH
};

// The handlers index their data without checking its size, relying on run_command having compared
// it with data_count here. A new command needs both a row in this table and a case in
// run_command's switch.
static const CommandInfo COMMANDS[] = {
    {CMD_REQA, "REQA", 0},
    {CMD_WUPA, "WUPA", 0},
    {CMD_HLTA, "HLTA", 0},
    {CMD_SELECT, "SELECT", 0},
    {CMD_RATS, "RATS", 0},
    {CMD_MF_AUTH, "MF_AUTH", MF_AUTH_COUNT},
    {CMD_MF_READ, "MF_READ", MF_READ_COUNT},
    {CMD_MF_WRITE, "MF_WRITE", MF_WRITE_COUNT},
    {CMD_REQ_SEL_AUTH_READ, "REQ_SEL_AUTH_READ", REQ_SEL_AUTH_READ_COUNT},
    {CMD_REQB, "REQB", 0},
    {CMD_WUPB, "WUPB", 0},
    {CMD_ATTRIB, "ATTRIB", ATTRIB_COUNT},
    {CMD_HLTB, "HLTB", HLTB_COUNT},
    {CMD_EXCHANGE, "EXCHANGE", ANY_LENGTH},
    {CMD_DESELECT, "DESELECT", 0},
};

static const CommandInfo* find_command(uint8_t code) {
    for (const CommandInfo& info : COMMANDS)
        if (info.code == code) return &info;
    return nullptr;
}

static Answer status_only(uint8_t status) { return Answer{status, {}}; }

// The card the module sends card commands to: the ACTIVE Type A card, or with the quirk
// halted-still-served the one it selected last, even halted.
static int served_type_a(const Field& field) {
    int active = active_type_a(field);
    // The quirk is consulted only when no Type A card is ACTIVE, and field.selected must be tested
    // before it is used as an index.
    if (active >= 0 || !has_quirk(field.quirks, QUIRK_HALTED_STILL_SERVED) || field.selected < 0) return active;
    const Card& card = field.cards[field.selected];
    return card.type_b ? -1 : field.selected;
}

// The MIFARE commands need an ACTIVE card with MIFARE memory whose ISO/IEC 14443-4
// layer is not running (after RATS the card speaks only blocks).
static uint8_t mifare_card(Field& field, Card** card) {
    int active = served_type_a(field);
    if (active < 0) return ST_NO_CARD;
    *card = &field.cards[active];
    // The card pointer is already set when this refusal is returned, so callers go by the status
    // and not by the pointer.
    if (!(*card)->has_mifare || (*card)->protocol_on) return ST_WRONG_STATE;
    return ST_OK;
}

// A MIFARE card that refuses an authentication, a read or a write ends its session: it
// falls back and answers nothing until it is requested again.
static uint8_t after_mifare(Field& field, uint8_t status) {
    // With this quirk a failed authentication leaves the card's session as it stands. The
    // exception covers that status alone: a refused read or write still makes the card fall back.
    if (status == ST_AUTH_FAILED && has_quirk(field.quirks, QUIRK_AUTH_FAIL_STAYS)) return status;
    if (status == ST_AUTH_FAILED || status == ST_NOT_AUTHENTICATED || status == ST_ACCESS_DENIED)
        card_fall_back(field, field.selected);
    return status;
}

// The data holds two leading bytes and then the key, from offset 2. The UID comes separately
// because one caller receives it in the command and the other takes it from the selected card.
static uint8_t authenticate(Field& field, Card& card, const uint8_t* data, const uint8_t* uid) {
    uint8_t status = mf_authenticate(card, data[0], data[1], data + 2, uid);
    if (status == ST_OK && has_quirk(field.quirks, QUIRK_AUTH_ALL_SECTORS)) card.auth_sector = MF_ALL_SECTORS;
    return after_mifare(field, status);
}

static Answer mf_auth(Field& field, const uint8_t* data) {
    Card* card = nullptr;
    uint8_t status = mifare_card(field, &card);
    if (status != ST_OK) return status_only(status);
    if (has_quirk(field.quirks, QUIRK_KEY_REFUSED)) {
        // Cleared by hand because after_mifare may leave the card alone under
        // QUIRK_AUTH_FAIL_STAYS; a sector opened earlier would then stay open after a refused key.
        card->auth_sector = -1;
        return status_only(after_mifare(field, ST_AUTH_FAILED));
    }
    // The UID follows the two leading bytes and the 6-byte key: 2 + 6 = 8.
    return status_only(authenticate(field, *card, data, data + 8));
}

// The block read into the answer after the data bytes already there.
static Answer read_into(Field& field, Card& card, uint8_t block, Answer answer) {
    size_t at = answer.data.size();
    // Grown before the read, so that mf_read writes straight into the answer. After a 4-byte UID
    // the block lands at offsets 4 to 19, 20 bytes in all.
    answer.data.resize(at + MF_BLOCK_SIZE);
    answer.status = after_mifare(field, mf_read(card, block, answer.data.data() + at));
    // A failed read drops the bytes put in earlier too, so a refused combined command does not
    // return the UID.
    if (answer.status != ST_OK) answer.data.clear();
    return answer;
}

static Answer mf_read_block(Field& field, uint8_t block) {
    Card* card = nullptr;
    uint8_t status = mifare_card(field, &card);
    if (status != ST_OK) return status_only(status);
    Answer answer = read_into(field, *card, block, Answer{ST_OK, {}});
    if (answer.status == ST_OK && has_quirk(field.quirks, QUIRK_READ_SHORT)) answer.data.pop_back();
    return answer;
}

static Answer mf_write_block(Field& field, const uint8_t* data) {
    Card* card = nullptr;
    uint8_t status = mifare_card(field, &card);
    if (status != ST_OK) return status_only(status);
    // A block number past the card's end takes the ordinary path even with the quirk on, because
    // the code below copies from blocks[data[0]] before mf_write has judged the number.
    if (!has_quirk(field.quirks, QUIRK_WRITE_IGNORED) || data[0] >= mf_block_count(*card))
        return status_only(after_mifare(field, mf_write(*card, data[0], data + 1)));
    // Checked as usual, then forgotten.
    uint8_t kept[MF_BLOCK_SIZE];
    memcpy(kept, card->blocks[data[0]], MF_BLOCK_SIZE);
    status = after_mifare(field, mf_write(*card, data[0], data + 1));
    memcpy(card->blocks[data[0]], kept, MF_BLOCK_SIZE);
    return status_only(status);
}

// REQA, SELECT, key authentication and read in one command; the first stage that fails
// gives the answer's status.
static Answer req_sel_auth_read(Field& field, const uint8_t* data) {
    uint8_t atqa[2];
    uint8_t status = type_a_request(field, false, atqa);
    int index = -1;
    if (status == ST_OK) status = type_a_select(field, &index);
    if (status != ST_OK) return status_only(status);
    Card* card = nullptr;
    status = mifare_card(field, &card);
    if (status == ST_OK) status = authenticate(field, *card, data, card->id);
    if (status != ST_OK) return status_only(status);
    // data[1] is the block authenticated and, without the quirk, the block read. With it, 4 gives
    // 5 in the same sector, but on a 1K card 7 gives 8, which lies in the next sector.
    uint8_t block = data[1] + (has_quirk(field.quirks, QUIRK_RSAR_NEXT_BLOCK) ? 1 : 0);
    return read_into(field, *card, block, Answer{ST_OK, Bytes(card->id, card->id + ID_SIZE)});
}

static Answer exchange(Field& field, const uint8_t* data, size_t n) {
    if (field.selected < 0) return status_only(ST_NO_CARD);
    Card& card = field.cards[field.selected];
    if (!card.protocol_on) return status_only(ST_WRONG_STATE);
    // The count goes up on each exchange that gets this far, quirk or not. The first sees 0 and
    // passes; the second sees 1 and can fail.
    if (card.apdus++ > 0 && has_quirk(field.quirks, QUIRK_APDU_SECOND_FAILS)) return status_only(ST_NO_CARD);
    Answer answer{ST_OK, apdu_respond(card, data, n)};
    // The status word is the last two bytes of the response APDU, so any data before it stays as
    // it was.
    if (has_quirk(field.quirks, QUIRK_APDU_BAD_SW)) answer.data.end()[-1] = answer.data.end()[-2] = 0x00;
    return answer;
}

// S(DESELECT) exists only in the ISO/IEC 14443-4 layer; a card outside it ignores it.
static Answer deselect(Field& field) {
    if (field.selected < 0 || !field.cards[field.selected].protocol_on) return status_only(ST_NO_CARD);
    if (has_quirk(field.quirks, QUIRK_DESELECT_REFUSED)) return status_only(ST_WRONG_STATE);
    card_halt_served(field, field.selected);
    return status_only(ST_OK);
}

// Whether the command goes to the Type A cards as a frame other than a request or SELECT
// (which the READY cards do not expect).
static bool other_type_a_frame(const Field& field, uint8_t code) {
    switch (code) {
    case CMD_RATS:
    case CMD_MF_AUTH:
    case CMD_MF_READ:
    case CMD_MF_WRITE: return true;
    case CMD_EXCHANGE:
    // With no card addressed the frame counts as Type A; only an addressed Type B card keeps it
    // from the READY Type A cards.
    case CMD_DESELECT: return field.selected < 0 || !field.cards[field.selected].type_b;
    default: return false;  // requests, SELECT and HLTA see to the READY cards themselves
    }
}

Answer run_command(Field& field, uint8_t code, const uint8_t* data, size_t n) {
    const Quirks& quirks = field.quirks;
    const CommandInfo* info = find_command(code);
    if (!info) return status_only(has_quirk(quirks, QUIRK_UNKNOWN_OK) ? ST_OK : ST_UNKNOWN_COMMAND);
    // ANY_LENGTH has to be ruled out first: cast to size_t, -1 would become a huge length that no
    // command matches.
    if (info->data_count != ANY_LENGTH && n != (size_t)info->data_count)
        return status_only(has_quirk(quirks, QUIRK_LENGTH_UNCHECKED) ? ST_OK : ST_WRONG_LENGTH);
    // Done after the length check and before the handler, so a command refused for its code or
    // length leaves the READY cards untouched.
    if (other_type_a_frame(field, code) && type_a_frame_sent(field)) type_a_other_frame(field);
    Answer answer{ST_OK, {}};
    switch (code) {
    case CMD_REQA:
    case CMD_WUPA: {
        uint8_t atqa[2];
        answer.status = type_a_request(field, code == CMD_WUPA, atqa);
        // Turned into a success before the data is filled in, so the invented 00 00 goes out
        // through the same path as a real ATQA.
        if (answer.status == ST_NO_CARD && has_quirk(quirks, QUIRK_NO_CARD_ATQA)) {
            answer.status = ST_OK;
            atqa[0] = atqa[1] = 0x00;
        }
        if (answer.status == ST_OK) answer.data.assign(atqa, atqa + 2);
        if (answer.status == ST_OK && has_quirk(quirks, QUIRK_ATQA_SWAPPED))
            std::swap(answer.data[0], answer.data[1]);
        return answer;
    }
    case CMD_SELECT: {
        int index = -1;
        answer.status = type_a_select(field, &index);
        if (answer.status != ST_OK) return answer;
        const Card& card = field.cards[index];
        // The quirk's bit is added to the answer only; the card keeps its own SAK. The whole
        // answer is SAK, four UID bytes and the ISO/IEC 14443-4 byte, 6 bytes.
        answer.data.push_back(card.sak | (has_quirk(quirks, QUIRK_SAK_CASCADE) ? SAK_UID_NOT_COMPLETE : 0));
        answer.data.insert(answer.data.end(), card.id, card.id + ID_SIZE);
        answer.data.push_back(type_a_iso4_byte(card));
        return answer;
    }
    case CMD_HLTA: return status_only(type_a_halt(field));
    case CMD_RATS:
        answer.status = type_a_rats(field, &answer.data);
        // The first byte of an ATS is TL, its own length including itself. A 5-byte ATS then
        // claims 6 while 5 bytes are sent.
        if (answer.status == ST_OK && has_quirk(quirks, QUIRK_ATS_TL_WRONG)) ++answer.data[0];
        return answer;
    case CMD_MF_AUTH: return mf_auth(field, data);
    case CMD_MF_READ: return mf_read_block(field, data[0]);
    case CMD_MF_WRITE: return mf_write_block(field, data);
    case CMD_REQ_SEL_AUTH_READ: return req_sel_auth_read(field, data);
    case CMD_REQB:
    case CMD_WUPB: {
        uint8_t atqb[TYPE_B_ANSWER_SIZE];
        answer.status = type_b_request(field, code == CMD_WUPB, atqb);
        size_t count = has_quirk(quirks, QUIRK_REQB_SHORT) ? (size_t)ID_SIZE : (size_t)TYPE_B_ANSWER_SIZE;
        if (answer.status == ST_OK) answer.data.assign(atqb, atqb + count);
        return answer;
    }
    case CMD_ATTRIB:
        if (has_quirk(quirks, QUIRK_ATTRIB_REFUSED)) return status_only(ST_WRONG_STATE);
        return status_only(type_b_attrib(field, data));
    case CMD_HLTB: return status_only(type_b_halt(field, data));
    case CMD_EXCHANGE: return exchange(field, data, n);
    case CMD_DESELECT: return deselect(field);
    }
    // Reached only by a code that has a table row but no case above.
    return status_only(ST_UNKNOWN_COMMAND);
}

// The one place a reason becomes the byte on the line.
static Bytes frame_of(const StatusTable& statuses, const Answer& answer) {
    static const uint8_t NO_DATA[1] = {0};
    // An empty vector may give a null data pointer, so build_frame gets a real address even when
    // the count is 0.
    const uint8_t* data = answer.data.empty() ? NO_DATA : answer.data.data();
    uint8_t out[FRAME_BUFFER_SIZE];
    uint32_t length = build_frame(status_value(statuses, answer.status), (uint32_t)answer.data.size(), data, out);
    if (length == 0)  // cannot fit a frame
        length = build_frame(status_value(statuses, ST_WRONG_LENGTH), 0, NO_DATA, out);
    return Bytes(out, out + length);
}

static Answer answer_of(Field& field, const uint8_t* frame, size_t n) {
    // Start byte, length, that many bytes, checksum: hence length + 3. A command with one data
    // byte has length 2 and takes 5 bytes. Testing n first keeps frame[1] within the input.
    if (n < 3 || frame[0] != FRAME_STX || n != (size_t)frame[1] + 3) return status_only(ST_WRONG_LENGTH);
    uint8_t len = frame[1];
    if (frame_checksum(frame + 1, len + 1u) != frame[n - 1] && !has_quirk(field.quirks, QUIRK_BAD_CHK_ACCEPTED))
        return status_only(ST_BAD_CHECKSUM);
    // A zero length leaves no room for a command code, and len - 1u below would wrap around.
    if (len == 0) return status_only(ST_WRONG_LENGTH);
    return run_command(field, frame[2], frame + 3, len - 1u);
}

// The faults a module could have in its framing, put on a sound answer frame.
static void frame_quirks(const Quirks& quirks, Bytes& frame) {
    if (has_quirk(quirks, QUIRK_LEN_SHORT)) {
        --frame[1];
        // Recomputed over everything between the start byte and the checksum, so the length is the
        // only thing wrong with the frame.
        frame.back() = frame_checksum(frame.data() + 1, (uint32_t)frame.size() - 2);
    }
    // This sees the length after QUIRK_LEN_SHORT: with both quirks on, a length of 17 has become
    // 16 and the checksum is left alone.
    if (has_quirk(quirks, QUIRK_BAD_CHK_LONG) && frame[1] > 16) frame.back() ^= 0xFF;
    if (has_quirk(quirks, QUIRK_DOUBLE_ANSWER)) frame.insert(frame.end(), frame.begin(), frame.end());
}

Bytes answer_frame(Field& field, const uint8_t* frame, size_t n) {
    Quirks& quirks = field.quirks;
    // The flag silences one frame and clears itself. The silenced command is not run, so it
    // changes no card.
    if (quirks.mute_next) {
        quirks.mute_next = false;
        return {};
    }
    Answer answer = answer_of(field, frame, n);
    // The statuses of a malformed or unknown command.
    if (answer.status == ST_WRONG_LENGTH || answer.status == ST_UNKNOWN_COMMAND || answer.status == ST_BAD_CHECKSUM)
        quirks.mute_next = has_quirk(quirks, QUIRK_MUTE_AFTER_ERROR);
    // This fixed frame skips frame_of and frame_quirks, so neither the status table nor the other
    // framing quirks affect it.
    if (answer.status != ST_OK && has_quirk(quirks, QUIRK_LEN_ZERO)) return {FRAME_STX, 0x00, 0xFF};
    Bytes out = frame_of(field.statuses, answer);
    frame_quirks(quirks, out);
    return out;
}
