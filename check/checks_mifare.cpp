// MIFARE Classic: the key, reading and writing the operator's block, the sector
// boundary, and the combined REQ_SEL_AUTH_READ against the separate commands.
#include "check/checks.h"

// Tests the module's MIFARE Classic commands on the one block the run options name. Most checks
// start in open_block, which finds a card, selects it and authenticates the block; the reads and
// writes that follow depend on that session. The checks that overwrite the block save its content
// first, call begin_overwrite before the first write, and report block_restored once the old
// content is known to be back. The combined request is judged against what the separate commands
// returned for the same card. Verdicts are returned, and their reason travels in seen.
static const char NO_MIFARE[] = "MIFARE Classic card";

static uint8_t block_of(const CheckRun& run) { return (uint8_t)run.options->block; }

static std::string block_name(int block) { return "block " + std::to_string(block); }

// The block number goes first and the content follows, so 16 bytes of content for block 4 give 17
// bytes starting with 04.
static ByteList write_data(int block, const ByteList& content) {
    ByteList data = {(uint8_t)block};
    for (uint8_t b : content) data.push_back(b);
    return data;
}

// Authenticates the operator's block of the selected card with the key.
static int authenticate_block(CheckRun& run, const ByteList& uid, std::string& seen) {
    LinkAnswer auth = send(run, CMD_MF_AUTH, auth_data(block_of(run), key_bytes(run), uid));
    if (!succeeded(auth))
        return fail(seen, block_name(block_of(run)) + " with key " + hex_bytes(key_bytes(run)) + ": " +
                              outcome(CMD_MF_AUTH, auth) + " (is --key the card's key A?)");
    return CHECK_PASS;
}

// The same for this card, reached first.
static int open_block_of(CheckRun& run, const ByteList& uid, std::string& seen) {
    int reached = reach_card(run, uid, seen);
    return reached != CHECK_PASS ? reached : authenticate_block(run, uid, seen);
}

// Selects a MIFARE card and authenticates the operator's block with the key. CHECK_PASS,
// or the verdict to give (why in seen): SKIP without a card it can reach, FAIL otherwise.
static int open_block(CheckRun& run, ByteList& uid, std::string& seen) {
    TypeACard card;
    int found = select_kind(run, 0x08, NO_MIFARE, card, seen);
    if (found != CHECK_PASS) return found;
    uid = card.uid;
    return authenticate_block(run, uid, seen);
}

// Succeeds only with exactly 16 bytes, the size of a MIFARE Classic block. On failure content is
// left as it was and seen gets the reason.
static bool read_block(CheckRun& run, int block, ByteList& content, std::string& seen) {
    LinkAnswer read = send(run, CMD_MF_READ, {(uint8_t)block});
    if (!succeeded(read) || read.data.size() != 16) {
        seen = block_name(block) + ": " + outcome(CMD_MF_READ, read);
        return false;
    }
    content = read.data;
    return true;
}

int check_mifare_wrong_key(CheckRun& run, std::string& seen) {
    TypeACard card;
    int found = select_kind(run, 0x08, NO_MIFARE, card, seen);
    if (found != CHECK_PASS) return found;
    const ByteList uid = card.uid;
    ByteList wrong = key_bytes(run);
    for (uint8_t& b : wrong) b = (uint8_t)~b;
    LinkAnswer refused = send(run, CMD_MF_AUTH, auth_data(block_of(run), wrong, uid));
    if (!answered(refused)) return fail(seen, "the wrong key: " + outcome(CMD_MF_AUTH, refused));
    if (refused.status == 0) return fail(seen, "the wrong key " + hex_bytes(wrong) + " authenticated");
    // A failed authentication ends the card's selection: it must be requested again.
    LinkAnswer again = send(run, CMD_MF_AUTH, auth_data(block_of(run), key_bytes(run), uid));
    if (succeeded(again))
        return fail(seen, "the right key authenticated right after the wrong one: the card stayed selected");
    return pass(seen, "wrong key: status " + hex_bytes({refused.status}) + "; then " + hex_bytes({again.status}) +
                          " until selected again");
}

int check_mifare_auth(CheckRun& run, std::string& seen) {
    ByteList uid, content;
    int verdict = open_block(run, uid, seen);
    if (verdict != CHECK_PASS) return verdict;
    // Reading the block shows that the authentication really opened the sector, beyond the
    // module's status saying so.
    if (!read_block(run, block_of(run), content, seen)) return CHECK_FAIL;
    return pass(seen, hex_bytes(uid) + " " + block_name(block_of(run)) + ": " + hex_bytes(content));
}

// Writes content and reads it back; false with what came in seen.
static bool write_and_verify(CheckRun& run, int block, const ByteList& content, std::string& seen) {
    LinkAnswer write = send(run, CMD_MF_WRITE, write_data(block, content));
    if (!succeeded(write)) {
        seen = block_name(block) + ": " + outcome(CMD_MF_WRITE, write);
        return false;
    }
    ByteList back;
    if (!read_block(run, block, back, seen)) return false;
    // The comparison catches a write that was acknowledged but did not store the content.
    if (back != content) {
        seen = block_name(block) + " read back " + hex_bytes(back) + " after writing " + hex_bytes(content);
        return false;
    }
    return true;
}

// Puts the block's first content back, whatever happened to it in between.
static bool restore_block(CheckRun& run, const ByteList& uid, const ByteList& content, std::string& seen) {
    std::string why;
    if (write_and_verify(run, block_of(run), content, why) ||
        (open_block_of(run, uid, why) == CHECK_PASS && write_and_verify(run, block_of(run), content, why))) {
        block_restored(run);
        return true;
    }
    seen += (seen.empty() ? "" : "; ") + std::string("not restored: ") + why;
    overwrite_ended(run);
    return false;
}

int check_mifare_write(CheckRun& run, std::string& seen) {
    ByteList uid, original;
    int verdict = open_block(run, uid, seen);
    if (verdict != CHECK_PASS) return verdict;
    if (!read_block(run, block_of(run), original, seen)) return CHECK_FAIL;
    ByteList inverse = original;
    for (uint8_t& b : inverse) b = (uint8_t)~b;
    std::string why = begin_overwrite(run, uid, original);
    if (!why.empty()) return skip(seen, why);
    bool written = write_and_verify(run, block_of(run), inverse, why);
    bool restored = restore_block(run, uid, original, why);
    if (!written || !restored) return fail(seen, why);
    return pass(seen, block_name(block_of(run)) + " written, read back and restored");
}

int check_mifare_sector(CheckRun& run, std::string& seen) {
    ByteList uid;
    int verdict = open_block(run, uid, seen);
    if (verdict != CHECK_PASS) return verdict;
    // With four blocks to a sector, block 4 leads to block 8. The remainder keeps the result
    // within 0 to 63, so block 62 wraps to block 2.
    const int other = (block_of(run) + 4) % 64;  // the same place in the next sector
    // Sent directly and not through read_block, because here a refusal is the good outcome and its
    // status is reported.
    LinkAnswer read = send(run, CMD_MF_READ, {(uint8_t)other});
    if (!answered(read)) return fail(seen, block_name(other) + ": " + outcome(CMD_MF_READ, read));
    if (read.status == 0)
        return fail(seen, block_name(other) + " read without its sector's authentication: " + hex_bytes(read.data));
    return pass(seen, block_name(other) + " refused with status " + hex_bytes({read.status}));
}

// A mark the block can be told by (the blocks around it are often all zeros).
static const ByteList MARK = {'v', 'm', 'r', '4', '1', '0', ' ', 'c', 'h', 'e', 'c', 'k', 0x5A, 0xA5, 0x0F, 0xF0};

// The MIFARE card REQA and SELECT reach first among the idle ones: the cards before it that
// are no MIFARE cards are halted (WUPA still finds them). CHECK_PASS with card selected.
static int first_idle_mifare(CheckRun& run, TypeACard& card, std::string& seen) {
    LinkAnswer reqa;
    const std::string unrested = rest_type_a(run);
    if (!unrested.empty()) return fail(seen, unrested);
    std::string fault = request(run, CMD_REQA, reqa);
    if (!fault.empty()) return fail(seen, fault);
    if (reqa.status != 0) return skip_no_idle_card(run, reqa, seen);
    std::vector<TypeACard> others;
    for (int i = 0; i < 16; ++i) {
        LinkAnswer a;
        fault = select_card(run, a, &card);
        if (!fault.empty() || a.status != 0)
            return fail(seen, "after REQA " + hex_bytes(reqa.data) + ": " + (fault.empty() ? outcome(CMD_SELECT, a) : fault));
        if (card.sak & 0x08) return CHECK_PASS;
        others.push_back(card);
        if (!answered(a = send(run, CMD_HLTA))) return fail(seen, outcome(CMD_HLTA, a));
        if (!(fault = request(run, CMD_REQA, reqa)).empty()) return fail(seen, fault);
        if (reqa.status != 0) break;
    }
    return skip(seen, "no MIFARE Classic card among the idle cards (" + uid_list(others) + ")");
}

int check_req_sel_auth_read(CheckRun& run, std::string& seen) {
    TypeACard card;
    int verdict = first_idle_mifare(run, card, seen);
    if (verdict != CHECK_PASS) return verdict;
    const ByteList uid = card.uid;
    LinkAnswer auth = send(run, CMD_MF_AUTH, auth_data(block_of(run), key_bytes(run), uid));
    if (!succeeded(auth)) return skip(seen, "card " + hex_bytes(uid) + " refuses the key: " + outcome(CMD_MF_AUTH, auth));
    ByteList original, expected;
    if (!read_block(run, block_of(run), original, seen)) return CHECK_FAIL;
    // The block with the mark if the card takes it, else as it is: what the read gives.
    const std::string held = begin_overwrite(run, uid, original);
    if (!held.empty()) return skip(seen, held);
    send(run, CMD_MF_WRITE, write_data(block_of(run), MARK));
    if (!read_block(run, block_of(run), expected, seen)) {
        restore_block(run, uid, original, seen);
        return CHECK_FAIL;
    }

    // Its request stage wakes IDLE cards only: the card ends its session first. The combined
    // request is the authentication block without the UID.
    const std::string unrested = rest_type_a(run);
    const ByteList combined = auth_data(block_of(run), key_bytes(run), ByteList());
    LinkAnswer rsar = send(run, CMD_REQ_SEL_AUTH_READ, combined);
    std::string why;
    if (!unrested.empty())
        why = unrested + " before it";
    else if (!succeeded(rsar) || rsar.data.size() != 20)
        why = outcome(CMD_REQ_SEL_AUTH_READ, rsar);
    else if (data_of(rsar, 0, 4) != uid)
        why = "UID " + hex_bytes(data_of(rsar, 0, 4)) + ", SELECT gave " + hex_bytes(uid);
    else if (data_of(rsar, 4, 16) != expected)
        why = block_name(block_of(run)) + " " + hex_bytes(data_of(rsar, 4, 16)) + ", MF_READ gave " + hex_bytes(expected);
    bool restored = expected == original || restore_block(run, uid, original, why);
    if (expected == original) block_restored(run);
    if (!why.empty() || !restored) return fail(seen, why);
    return pass(seen, "card " + hex_bytes(uid) + ": UID and " + block_name(block_of(run)) + " as SELECT and MF_READ gave");
}
