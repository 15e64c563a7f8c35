// The tool's command lines: the frames they build (the window's for the same inputs), the
// inputs they refuse, the expectations of a script, and what answers carry forward.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/command_line.h"
#include "cli/session.h"
#include "frames/answer_decode.h"
#include "reader/reader_protocol.h"
#include "tests/shared/command_frames.h"

namespace {

// Splits on whitespace alone and knows no quotes, so an argument with spaces inside can't be
// passed this way. "read 4" gives two words and an empty text gives none.
std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// The frame one command line puts on the line, with these carried values; "" and a
// failure when the line is refused.
std::string frame_of_words(const char* words, const Carried& carried, uint8_t* code = nullptr) {
    std::vector<CommandLine> lines;
    std::string error;
    CommandData data;
    // The checks run left to right and stop at the first that fails, so lines[0] is read only
    // after the split has worked and given exactly one command.
    if (!split_commands(words_of(words), &lines, &error) || lines.size() != 1 ||
        !build_command_data(*lines[0].command, lines[0].args, carried, &data, &error)) {
        ADD_FAILURE() << words << ": " << error;
        return "";
    }
    // Set only once the line is accepted: a caller that starts it at 0 still holds 0 after a
    // refusal.
    if (code) *code = lines[0].command->code;
    uint8_t frame[FRAME_BUFFER_SIZE];
    // build_frame runs as an argument, so the buffer is filled and its length known before
    // hex_bytes reads it.
    return hex_bytes(frame, build_frame(lines[0].command->code, data.count, data.bytes, frame));
}

TEST(SharedFrames, TheToolSendsTheWindowsFrameForTheSameInputs) {
    for (const SharedFrameCase& c : SHARED_FRAME_CASES) {
        uint8_t code = 0;
        EXPECT_EQ(c.frame, frame_of_words(c.words, Carried{c.uid, c.pupi, c.b_iso4}, &code)) << c.words;
        EXPECT_EQ(c.code, code) << c.words;
    }
}

// Named on the command line, UID, PUPI and ISO4 win over what earlier answers left.
TEST(SharedFrames, ArgumentsOverrideTheCarriedValues) {
    // These bytes differ from the ones typed below, so a frame that took a carried value by
    // mistake can't match. The second attrib leaves ISO4 out and must fall back to the carried 81.
    const Carried carried{"A4 3B 1C 72 ", "3F 9A 52 E6 ", "81 "};
    struct Case {
        const char* words;
        const char* frame;
    } cases[] = {
        {"auth 0x3F FFFFFFFFFFFF 01020304", "02 0D 26 60 3F FF FF FF FF FF FF 01 02 03 04 29"},
        {"attrib 01020304 05", "02 06 53 01 02 03 04 05 97"},
        {"attrib 01020304", "02 06 53 01 02 03 04 81 1B"},
        {"hltb 01020304", "02 05 54 01 02 03 04 9C"},
    };
    // After 02 comes the count of code and data bytes, then those bytes, then the complement of
    // the low byte of the sum from the count on. For "hltb 01020304": 05 + 54 + 01 + 02 + 03 + 04
    // = 63, and its complement is 9C.
    for (const Case& c : cases) EXPECT_EQ(c.frame, frame_of_words(c.words, carried)) << c.words;
}

TEST(CommandLines, SplitAtEachCommandName) {
    std::vector<CommandLine> lines;
    std::string error;
    // A word that isn't taken as a command name goes to the command before it, so both 4s and
    // "--count 3" become arguments. The upper-case REQA counts as a name too, which makes six
    // commands.
    ASSERT_TRUE(split_commands(words_of("REQA select auth 4 read 4 anticoll --count 3 script dump"),
                               &lines, &error))
        << error;
    // An ASSERT, because the lines below index up to lines[5] and would read past the end of a
    // shorter list.
    ASSERT_EQ(6u, lines.size());
    EXPECT_STREQ("auth", lines[2].command->name);
    EXPECT_EQ(std::vector<std::string>{"4"}, lines[2].args);
    EXPECT_EQ((std::vector<std::string>{"--count", "3"}), lines[4].args);
    // A script's file is its own, whatever it is called.
    EXPECT_EQ(std::vector<std::string>{"dump"}, lines[5].args);
}

TEST(CommandLines, RefuseBadInputNamingTheArgument) {
    struct Case {
        const char* words;
        const char* message;
    } cases[] = {
        {"reqa frobnicate", "unknown command 'frobnicate'"},
        {"read", "read: too few arguments: read BLOCK"},
        {"reqa 00", "unknown command '00'"},
        {"auth 4 3C5A7E91B4D2 A43B1C72 00", "unknown command '00'"},
        {"read 256", "read: BLOCK 256 is out of range (0 to 255)"},
        {"read 0x100", "read: BLOCK 0x100 is out of range (0 to 255)"},
        {"read 4x", "read: BLOCK '4x' is not a number (decimal, or hex with 0x)"},
        {"read -1", "read: BLOCK '-1' is not a number"},
        {"auth 4 3C5A7E91B4", "auth: KEY '3C5A7E91B4' is 5 bytes, not 6"},
        {"auth 4 3C5A7E91B4D2G0", "auth: KEY '3C5A7E91B4D2G0' is not hex"},
        {"auth 4 3C5A7E91B4D2 A43B1C", "auth: UID 'A43B1C' is 3 bytes, not 4"},
        {"readcard 1 FFFFFFFFFFFFFF", "readcard: KEY 'FFFFFFFFFFFFFF' is 7 bytes, not 6"},
        {"write 4 0011", "write: DATA '0011' is 2 bytes, not 16"},
        {"attrib 0102030405", "attrib: PUPI '0102030405' is 5 bytes, not 4"},
        {"attrib 01020304 0506", "attrib: ISO4 '0506' is 2 bytes, not 1"},
        {"hltb xyz", "hltb: PUPI 'xyz' is not hex"},
        {"anticoll --seconds 0", "anticoll: --seconds '0' is not a time in seconds above 0"},
        {"anticoll --count", "anticoll: '--count' wants a value"},
        {"anticoll --forever 1", "anticoll: unknown option '--forever'"},
        {"dump --sectors 41", "dump: --sectors '41' is not a whole number from 1 to 40"},
        {"dump --out card.txt", "dump: --out 'card.txt' names no dump form: end it in .mfd, .bin, .eml or .json"},
        {"dump --force", "dump: --force without --out"},
        {"dump --key FFFFFFFFFFFF --keys k.txt", "dump: --key and --keys: give one key or a list, not both"},
        {"keys", "keys: keys wants --keys FILE"},
        {"keys --keys k.txt extra", "keys: unexpected 'extra'"},
        {"restore", "restore: restore wants the dump FILE"},
        {"restore card.txt", "restore: 'card.txt' names no dump form"},
        {"restore a.mfd b.mfd", "restore: unexpected 'b.mfd'"},
        {"restore a.mfd --out x.mfd", "restore: unknown option '--out'"},
        {"write 7 FFFFFFFFFFFFFF078169FFFFFFFFFFFF", "write: block 7 is a sector trailer and DATA its access bits do not check"},
        {"write 4 00112233445566778899AABBCCDDEEFF --now", "write: unexpected '--now'"},
        {"dump --key 0011", "dump: KEY '0011' is 2 bytes, not 6"},
        {"script", "script: script wants a FILE"},
    };
    for (const Case& c : cases) {
        std::vector<CommandLine> lines;
        std::string error;
        EXPECT_FALSE(split_commands(words_of(c.words), &lines, &error)) << c.words;
        EXPECT_EQ(0u, error.find(c.message)) << c.words << ": got '" << error << "'";
    }
    // 254 bytes is the most a frame carries; one more is refused.
    std::vector<CommandLine> lines;
    std::string error;
    EXPECT_TRUE(split_commands({"exchange", std::string(508, 'A')}, &lines, &error)) << error;
    EXPECT_FALSE(split_commands({"exchange", std::string(510, 'A')}, &lines, &error));
    EXPECT_EQ("exchange: APDU is 255 bytes, over 254", error);
}

TEST(ScriptLines, ReadCommandsCommentsQuotesAndExpectations) {
    CommandLine line;
    std::string error;
    // The quotes keep the sixteen spaced bytes together as one argument, so write has two. The 7
    // is the caller's line number, handed back in line.line.
    ASSERT_TRUE(parse_command_text("  write 4 \"00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\" => 00 # store",
                                   7, &line, &error))
        << error;
    EXPECT_STREQ("write", line.command->name);
    ASSERT_EQ(2u, line.args.size());
    EXPECT_EQ("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", line.args[1]);
    EXPECT_TRUE(line.expect.present);
    EXPECT_EQ(7, line.line);

    ASSERT_TRUE(parse_command_text("   # only a comment", 1, &line, &error));
    // The same object still held write from the parse above, so a null command shows that a line
    // with only a comment clears it and still succeeds.
    EXPECT_EQ(nullptr, line.command);

    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {
        {"reqa => 00 ... 04", "'...' must come last"},
        {"reqa => 0", "expectation '0' is not hex bytes"},
        {"reqa =>", "an empty expectation"},
        {"=> 00", "an expectation without a command"},
        {"dump => 00", "dump takes no expectation"},
        {"write 4 \"00 11", "unclosed quote"},
        {"read 300 => 00", "read: BLOCK 300 is out of range"},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(parse_command_text(b.text, 1, &line, &error)) << b.text;
        EXPECT_EQ(0u, error.find(b.message)) << b.text << ": got '" << error << "'";
    }
}

// The first byte of an expectation is held against the status and the rest against the data. "*"
// stands for exactly one byte, and "..." for whatever is left, even nothing. "00 * * * * * 01"
// thus needs six data bytes and fails on five, while "..." alone accepts status 05 as well.
TEST(ScriptLines, ExpectationsMatchStatusThenData) {
    struct Case {
        const char* expect;
        uint8_t status;
        std::vector<uint8_t> data;
        bool matches;
    } cases[] = {
        {"00 04 00", 0x00, {0x04, 0x00}, true},
        {"0004 00", 0x00, {0x04, 0x00}, true},
        {"00 04 00", 0x00, {0x04, 0x01}, false},
        {"00 04 00", 0x00, {0x04, 0x00, 0x00}, false},  // longer than expected
        {"00 04", 0x00, {0x04, 0x00}, false},
        {"00 * * * * * 01", 0x00, {0x28, 0xA4, 0x3B, 0x1C, 0x72, 0x01}, true},
        {"00 * * * * * 01", 0x00, {0x28, 0xA4, 0x3B, 0x1C, 0x72}, false},
        {"00 ...", 0x00, {}, true},
        {"00 ...", 0x01, {}, false},
        {"00 28 ...", 0x00, {0x28, 0x01, 0x02}, true},
        {"...", 0x05, {0x01}, true},
        {"01", 0x01, {}, true},
    };
    for (const Case& c : cases) {
        Expectation e;
        std::string error;
        // Stops the test if the text doesn't parse, since matching against a half-filled
        // expectation would say nothing.
        ASSERT_TRUE(parse_expectation(c.expect, &e, &error)) << c.expect << ": " << error;
        EXPECT_EQ(c.matches, expectation_matches(e, c.status, c.data)) << c.expect;
    }
}

// One Carried runs through all the calls, so their order matters: each check for an empty field
// needs the value an earlier answer left there.
TEST(Carried, AnswersFillTheFieldsTheWindowReadsBack) {
    Carried carried;
    // The UID is taken from the second to fifth data bytes, after the leading 28, and is stored
    // with a space after each byte, the last one included.
    carry_answer(CMD_SELECT, 0, {0x28, 0xA4, 0x3B, 0x1C, 0x72, 0x01}, &carried);
    EXPECT_EQ("A4 3B 1C 72 ", carried.uid);
    carry_answer(CMD_REQB, 0, {0x3F, 0x9A, 0x52, 0xE6, 0x00, 0x81}, &carried);
    EXPECT_EQ("3F 9A 52 E6 ", carried.pupi);
    EXPECT_EQ("81 ", carried.b_iso4);
    // Twenty equal bytes show that the UID is replaced, but not which four of them it was taken
    // from.
    carry_answer(CMD_REQ_SEL_AUTH_READ, 0, std::vector<uint8_t>(20, 0x11), &carried);
    EXPECT_EQ("11 11 11 11 ", carried.uid);
    carry_answer(CMD_REQA, 0, {0x04, 0x00}, &carried);  // nothing to carry
    EXPECT_EQ("11 11 11 11 ", carried.uid);
    // A failed answer empties the fields, as in the window; so does one too short to read.
    carry_answer(CMD_SELECT, 1, {}, &carried);
    EXPECT_EQ("", carried.uid);
    // Status 0 with two bytes, fewer than the PUPI's four. Both fields were filled by the REQB
    // answer above, so finding them empty shows that they were cleared together, with no partial
    // PUPI kept.
    carry_answer(CMD_WUPB, 0, {0x3F, 0x9A}, &carried);
    EXPECT_EQ("", carried.pupi);
    EXPECT_EQ("", carried.b_iso4);
}

// Unequal pairs are tried both ways round, because the result must not depend on which outcome
// came first.
TEST(ExitStatus, NoAnswerOutranksAStatusWhichOutranksSuccess) {
    EXPECT_EQ(EXIT_NO_ANSWER, worse(EXIT_STATUS, EXIT_NO_ANSWER));
    EXPECT_EQ(EXIT_NO_ANSWER, worse(EXIT_NO_ANSWER, EXIT_STATUS));
    EXPECT_EQ(EXIT_STATUS, worse(EXIT_ALL_OK, EXIT_STATUS));
    EXPECT_EQ(EXIT_STATUS, worse(EXIT_STATUS, EXIT_ALL_OK));
    EXPECT_EQ(EXIT_ALL_OK, worse(EXIT_ALL_OK, EXIT_ALL_OK));
}

}  // namespace
