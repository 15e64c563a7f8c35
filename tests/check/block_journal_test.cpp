// The block journal's text: what it writes reads back, and what is not its own is refused
// with the line at fault rather than taken for an entry.
#include <gtest/gtest.h>

#include "check/block_journal.h"

namespace {

// The other tests edit this entry's text by searching for its values, so a change here must be
// carried into their search strings.
const JournalEntry ENTRY = {{0xA4, 0x3B, 0x1C, 0x72}, 4, ByteList(16, 0x5A), 4242, "/dev/ttyUSB0",
                            "2027-01-01T20:40:00+00:00"};

TEST(BlockJournal, AnEntryReadsBackAsWritten) {
    JournalEntry read;
    std::string error;
    ASSERT_TRUE(parse_journal(journal_text(ENTRY), &read, &error)) << error;
    EXPECT_EQ(ENTRY.uid, read.uid);
    EXPECT_EQ(4, read.block);
    EXPECT_EQ(ENTRY.held, read.held);
    EXPECT_EQ(4242, read.pid);
    EXPECT_EQ("/dev/ttyUSB0", read.port);
    // The UID is written without spaces here, followed by the block, the pid and the last
    // argument.
    EXPECT_EQ("block-A43B1C72-4-4242-1.journal", journal_file_name(ENTRY.uid, 4, 4242, 1));
    EXPECT_EQ("vmr410 wupa select auth 4 write 4 \"5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A\"",
              write_back_command(ENTRY));
}

// A port path is any bytes: a line end in it must not end the entry's line.
TEST(BlockJournal, APortWithALineEndStaysOneLine) {
    JournalEntry odd = ENTRY;
    odd.port = "/tmp/a\nheld 00";
    JournalEntry read;
    std::string error;
    ASSERT_TRUE(parse_journal(journal_text(odd), &read, &error)) << error;
    // Had the line end survived, the rest of the port would stand as a held line of its own.
    EXPECT_EQ(ENTRY.held, read.held);
    EXPECT_EQ("/tmp/a?held 00", read.port);
}

TEST(BlockJournal, WhatIsNotAnEntryIsRefusedWithWhy) {
    const std::string good = journal_text(ENTRY);
    // Changes the first match in a fresh copy, so each case has one fault. Text that is not found
    // makes replace throw, so a case cannot quietly test the good entry.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Line numbers count from 1, the heading included: uid 2, block 3, held 4, pid 5. Block 7 is
    // refused as the trailer of its sector (4 to 7), block 0 as the manufacturer's. Block 8 would
    // do by itself, so its case fails only for being the second block line. A missing line has no
    // number to name.
    const struct {
        std::string text, why;
    } cases[] = {
        {"", "first line"},
        {"vmr410 block journal 2\nuid A4 3B 1C 72\n", "first line"},
        {replaced("uid A4 3B 1C 72", "uid A4 3B 1C"), "line 2: a UID is 4, 7 or 10 hex bytes"},
        {replaced("uid A4 3B 1C 72", "uid A4 3B 1C 7Z"), "line 2: a UID"},
        {replaced("block 4", "block 7"), "line 3: a block is a data block"},
        {replaced("block 4", "block 0"), "line 3: a block is a data block"},
        {replaced("block 4", "block 4x"), "line 3: a block is a data block"},
        {replaced("held 5A", "held 5A 5A"), "line 4: a block holds 16 hex bytes"},
        {replaced("held 5A", "held 5A5A"), "line 4: a block holds 16 hex bytes"},
        {replaced("pid ", "key FFFFFFFFFFFF\npid "), "line 5: 'key' is no key"},
        {replaced("pid 4242", "pid -1"), "line 5: a pid is a whole number"},
        {replaced("block 4", "block 4\nblock 8"), "line 4: block a second time"},
        {replaced("block 4\n", ""), "no block line"},
    };
    // The error is new for each case, so a message left by the one before cannot satisfy the
    // search.
    for (const auto& c : cases) {
        JournalEntry read;
        std::string error;
        EXPECT_FALSE(parse_journal(c.text, &read, &error)) << c.text;
        EXPECT_NE(std::string::npos, error.find(c.why)) << c.text << "\ngave: " << error;
    }
}

}  // namespace
