// The vmr410 program against the real simulator on its pty: every command and the frame
// it put on the line, the exit statuses, scripts with their JUnit file, anticoll, dump,
// the transcript and the prompt.
#include <gtest/gtest.h>
#include <pty.h>

#include <cstring>

#include "cli/command_table.h"
#include "pty_peer.h"
#include "sim_runner.h"
#include "tests/shared/command_frames.h"
#include "tool_runner.h"
#include "vmr410_version.h"

namespace {

// Matches the words exactly, spacing and case included. A miss records a failure without stopping
// the test, and the empty string it returns then makes the frame comparison fail too.
const char* frame_for(const char* words) {
    for (const SharedFrameCase& c : SHARED_FRAME_CASES)
        if (strcmp(c.words, words) == 0) return c.frame;
    ADD_FAILURE() << "no shared frame for " << words;
    return "";
}

// The simulator with its transcript, and vmr410 runs against it.
class Tool : public ::testing::Test {
protected:
    // Created before SetUp starts the simulator, since its path goes on the command line.
    // GoogleTest builds a new fixture for each test, so transcripts of different tests don't mix.
    std::string trace = temp_file("trace");
    std::unique_ptr<SimRunner> sim;

    // The trace option goes first, then the test's extra words; SimRunner appends the
    // environment's words after both. The ASSERT returns only from start(), but a fatal failure
    // raised during SetUp makes GoogleTest skip the test body, so tests may use sim->path
    // unchecked.
    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--trace", trace};
        args.insert(args.end(), extra.begin(), extra.end());
        sim.reset(new SimRunner(args));
        ASSERT_FALSE(sim->path.empty()) << "the simulator did not start";
    }
    void SetUp() override { start(); }
    // The simulator goes first: its destructor waits for the process to end, so nothing is still
    // writing the transcript when the file is removed. This runs after a failed SetUp as well.
    void TearDown() override {
        sim.reset();
        unlink(trace.c_str());
    }
    // The port and rate are put in front, so args may open with options of its own, such as --json
    // or a second -b. sim->path is the pty, or the ser2net address under the network variant.
    ToolRun run(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"-p", sim->path, "-b", "115200"});
        return run_tool(args, input);
    }
    // The command frames that reached the simulator, in order.
    std::vector<std::string> frames_sent() {
        // Rereads the whole transcript on each call, so the list covers every run since the
        // simulator started; tests that care about one run compare a list taken before with one
        // taken after.
        std::vector<std::string> frames;
        for (const std::string& line : lines_of(file_text(trace))) {
            size_t at = line.find(" PC->RD ");
            if (at == std::string::npos) continue;
            // The marker is 8 characters long, spaces included. The bytes after it are one space
            // apart, so the first double space ends the frame; with no double space the rest of
            // the line is taken.
            std::string rest = line.substr(at + 8);
            frames.push_back(rest.substr(0, rest.find("  ")));
        }
        return frames;
    }
    // The member hides the free function of the same name, hence the leading :: in the call;
    // without it the call would look for a matching member.
    std::string status_answering(const std::string& prefix, int nth = 0) {
        return ::status_answering(file_text(trace), prefix, nth);
    }
};

// One run, because the steps depend on each other: after DESELECT the card is halted and needs
// WUPA rather than REQA, MF_AUTH needs the new SELECT, and block 4 is read before and after the
// write to show that the write took effect.
TEST_F(Tool, EveryCommandSendsItsFrameAndPrintsItsAnswer) {
    const ToolRun r = run({"reqa", "select", "rats", "exchange",
                           "00A404000E315041592E5359532E4444463031", "deselect", "wupa", "select",
                           "auth", "4", "read", "4", "write", "4", "00112233445566778899AABBCCDDEEFF",
                           "read", "4", "hlta", "readcard", "1", "reqb", "attrib", "hltb", "wupb"});
    EXPECT_EQ(0, r.status) << r.err;
    // One line per command, 17 in all. Comparing whole vectors checks the order and the count as
    // well, so an extra or missing line fails.
    const std::vector<std::string> expected = {
        "REQA  00  ATQA 04 00 (UID single, bit-frame anticollision b3)",
        "SELECT  00  SAK 28 (MIFARE Classic 1K + ISO/IEC 14443-4)  UID A4 3B 1C 72  ISO14443-4 01",
        "RATS  00  ATS 06 75 77 81 02 80 (TL 6, T0 75: FSC 64, TA 77, TB 81: FWI 8 SFGI 1, TC 02: "
        "NAD no, CID yes, historical 80)",
        "EXCHANGE  00  R-APDU 6F 1A 84 0E 31 50 41 59 2E 53 59 53 2E 44 44 46 30 31 A5 08 88 01 01 "
        "5F 2D 02 65 6E  SW 90 00 (success)",
        "DESELECT  00",
        "WUPA  00  ATQA 04 00 (UID single, bit-frame anticollision b3)",
        "SELECT  00  SAK 28 (MIFARE Classic 1K + ISO/IEC 14443-4)  UID A4 3B 1C 72  ISO14443-4 01",
        "MF_AUTH  00",
        "MF_READ  00  block 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "MF_WRITE  00",
        "MF_READ  00  block 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF",
        "HLTA  00",
        // The first card is halted: the combined read takes the next one.
        "REQ_SEL_AUTH_READ  00  UID 5E 82 D9 10  block 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "REQB  00  PUPI 3F 9A 52 E6  byte 4 00  ISO14443-4 81",
        "ATTRIB  00",
        "HLTB  00",
        "WUPB  00  PUPI 3F 9A 52 E6  byte 4 00  ISO14443-4 81",
    };
    EXPECT_EQ(expected, lines_of(r.out));
    // ATTRIB and HLTB carry the PUPI and ISO14443-4 byte REQB answered; MF_AUTH the UID.
    const std::vector<std::string> frames = {
        "02 01 21 DD", "02 01 24 DA", "02 01 25 D9",
        frame_for("exchange 00A404000E315041592E5359532E4444463031"),
        "02 01 61 9D", "02 01 22 DC", "02 01 24 DA", frame_for("auth 4"), frame_for("read 4"),
        frame_for("write 4 00112233445566778899AABBCCDDEEFF"), frame_for("read 4"), "02 01 23 DB",
        frame_for("readcard 1"), "02 01 51 AD", frame_for("attrib"), frame_for("hltb"), "02 01 52 AC",
    };
    // The last byte of a frame brings the sum of the bytes after the first to FF: for REQA, 01 +
    // 21 + DD = FF. A frame added to the list by hand has to keep to this.
    EXPECT_EQ(frames, frames_sent());
}

// The failing hlta has to stay last: a failure ends the run, so any command after it would print
// no line and the count of 4 would be wrong.
TEST_F(Tool, JsonLinesCarryTheFrameStatusDataAndFields) {
    const ToolRun r = run({"--json", "reqa", "select", "hlta", "hlta"});
    EXPECT_EQ(1, r.status);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(4u, lines.size()) << r.out;
    // Finding the text at position 0 makes this a prefix check. It stops at "ms", whose value
    // differs from run to run; the fields that follow it are looked for separately.
    EXPECT_EQ(0u, lines[0].find("{\"command\":\"REQA\",\"sent\":\"02 01 21 DD\",\"status\":0,"
                                "\"data\":\"04 00\",\"ms\":"))
        << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find(",\"fields\":{\"atqa\":\"04 00\"}}")) << lines[0];
    EXPECT_NE(std::string::npos,
              lines[1].find("\"fields\":{\"sak\":\"28\",\"uid\":\"A4 3B 1C 72\",\"iso4\":\"01\"}"))
        << lines[1];
    // The second HLTA finds no card selected: the module's own failure value, no data.
    const std::string refused = status_answering("02 01 23", 1);
    // Makes sure the second HLTA really was refused before its value is used below.
    ASSERT_NE("00", refused);
    // The transcript gives the status as two hex digits and the JSON line as a decimal number, so
    // it is converted in base 16: a transcript "1F" would have to appear as 31.
    EXPECT_NE(std::string::npos, lines[3].find("\"command\":\"HLTA\",\"sent\":\"02 01 23 DB\",\"status\":" +
                                               std::to_string(std::stoi(refused, nullptr, 16)) + ",\"data\":\"\""))
        << lines[3];
    // Every line is one JSON object.
    const std::string file = temp_file("json");
    std::ofstream(file) << r.out;
    // The line break inside the quotes is needed: Python doesn't accept a for statement after a
    // semicolon on the import line. json.loads raises on the first bad line, which gives a
    // non-zero exit.
    const std::string check = "python3 -c 'import json,sys\nfor l in open(sys.argv[1]): json.loads(l)' " + file;
    EXPECT_EQ(0, system(check.c_str()));
    unlink(file.c_str());
}

// Status 0 means every command succeeded, 1 that a command failed, 2 that the command line was
// refused. The cases share one simulator, so card state and transcript carry over from case to
// case.
TEST_F(Tool, ExitStatusesAScriptCanRelyOn) {
    struct Case {
        std::vector<std::string> args;
        int status;
        size_t lines;        // printed answer lines
        const char* stderr;  // part of the message, or ""
    } cases[] = {
        {{"reqa", "select"}, 0, 2, ""},
        // HLTB of a card not in the field: its failure stops the run, unless --keep-going.
        {{"hltb", "01020304", "reqa"}, 1, 1, ""},
        {{"--keep-going", "hltb", "01020304", "reqa"}, 1, 2, ""},
        {{"reqa", "frobnicate"}, 2, 0, "unknown command 'frobnicate'"},
        {{"reqa", "read", "64x"}, 2, 0, "read: BLOCK '64x' is not a number"},
        {{"reqa", "auth", "4", "0011"}, 2, 0, "auth: KEY '0011' is 2 bytes, not 6"},
        {{"write", "4", "00"}, 2, 0, "write: DATA '00' is 1 byte, not 16"},
        {{"-b", "12345", "reqa"}, 2, 0, "--baud"},
        {{"-t", "0", "reqa"}, 2, 0, "--timeout"},
        {{"script", "/nonexistent/script.txt"}, 2, 0, "cannot read script /nonexistent/script.txt"},
        {{"reqa", "check"}, 2, 0, "check runs alone"},
    };
    for (const Case& c : cases) {
        // The transcript keeps growing over the cases, so only a comparison with this earlier list
        // tells whether this case sent anything.
        const std::vector<std::string> before = frames_sent();
        const ToolRun r = run(c.args);
        std::string words;
        for (const std::string& a : c.args) words += a + " ";
        EXPECT_EQ(c.status, r.status) << words << r.err;
        EXPECT_EQ(c.lines, lines_of(r.out).size()) << words << r.out;
        // An empty expected text is found at position 0 of any string, so those cases pass
        // whatever the message is.
        EXPECT_NE(std::string::npos, r.err.find(c.stderr)) << words << r.err;
        // The whole command line is checked before the first frame: in "reqa read 64x" the valid
        // reqa must not go out either.
        if (c.status == 2) {
            EXPECT_EQ(before, frames_sent()) << words << ": sent something";
        }
    }
}

// Needs no simulator, hence no Tool fixture. Status 3 is kept apart from 2, a wrong command line,
// and 4, a line that gives no usable answer.
TEST(ToolPort, ThePortThatCannotBeOpenedSaysWhy) {
    const ToolRun r = run_tool({"-p", "/nonexistent/ttyUSB9", "reqa"});
    EXPECT_EQ(3, r.status);
    EXPECT_EQ("vmr410: cannot open /nonexistent/ttyUSB9: No such file or directory\n", r.err);
    // $VMR410_PORT stands in for -p.
    setenv("VMR410_PORT", "/nonexistent/ttyUSB8", 1);
    // run_tool forks, so the program inherits the variable set in this process. It is unset
    // straight after the run, or later tests in the same process would inherit it too.
    const ToolRun env = run_tool({"reqa"});
    unsetenv("VMR410_PORT");
    EXPECT_EQ(3, env.status);
    EXPECT_NE(std::string::npos, env.err.find("/nonexistent/ttyUSB8")) << env.err;
}

TEST(ToolPort, NoAnswerOrABadChecksumIsStatus4) {
    PtyPeer peer;  // a line nobody answers on
    // Opening the port works here, so the failure is the missing answer. Two commands are given
    // but one line is expected: the silence after REQA ends the run before SELECT.
    const ToolRun silent = run_tool({"-p", peer.path, "-t", "100", "reqa", "select"});
    EXPECT_EQ(4, silent.status);
    EXPECT_EQ("REQA  no answer within 100 ms\n", silent.out);

    // Every answer is damaged, so the first command already meets the fault. The status is the
    // same as for silence; only the error text tells the two apart.
    SimRunner corrupt({"--corrupt-every", "1"});
    const ToolRun bad = run_tool({"-p", corrupt.path, "--json", "reqa"});
    EXPECT_EQ(4, bad.status);
    EXPECT_EQ(0u, bad.out.find("{\"command\":\"REQA\",\"sent\":\"02 01 21 DD\",\"error\":\"checksum\""))
        << bad.out;
}

// Every case runs "reqa select" and differs only in the fault and the time-out. Three pieces 40 ms
// apart take about 80 ms, well inside 500, while a latency of 300 ms is past a time-out of 100.
TEST(ToolPort, LineFaultsTheLinkRidesOutAndThoseItCannot) {
    struct Case {
        std::vector<std::string> sim;
        const char* timeout;
        int status;
    } cases[] = {
        {{"--split", "40"}, "500", 0},        // an answer in three pieces 40 ms apart
        {{"--noise-every", "1"}, "500", 0},   // junk before every answer
        {{"--latency", "200"}, "500", 0},     // a slow answer within the time-out
        {{"--latency", "300"}, "100", 4},     // and one past it
        {{"--drop-every", "2"}, "200", 4},    // the second command gets no answer
    };
    for (const Case& c : cases) {
        // A new simulator for each case, so the count behind --drop-every starts afresh: REQA is
        // answered and SELECT is the one dropped.
        SimRunner sim(c.sim);
        const ToolRun r = run_tool({"-p", sim.path, "-t", c.timeout, "reqa", "select"});
        EXPECT_EQ(c.status, r.status) << c.sim[0] << " " << c.sim[1] << ": " << r.out;
    }
}

// The JUnit file has a test case for every command line, with an expectation or without.
TEST_F(Tool, ScriptPassesAndFailsWithLineNumbersAndWritesJUnit) {
    const std::string script = temp_file("script"), junit = temp_file("junit");
    std::ofstream(script) << "# the first card, then a wrong expectation\n"
                             "reqa => 00 04 00\n"
                             "select => 00 * * * * * 01\n"
                             "\n"
                             "read 1 => 00 ...   # not authenticated: refused, the card leaves its session\n"
                             "reqa\n"
                             "select\n"
                             "auth 1\n"
                             "read 1 => 00 56 4D 52 ...\n"
                             "hlta => 01\n";
    const ToolRun r = run({"script", script, "--junit", junit});
    EXPECT_EQ(1, r.status) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    std::vector<std::string> verdicts;
    for (const std::string& l : lines)
        if (l.compare(0, 5, "PASS ") == 0 || l.compare(0, 5, "FAIL ") == 0) verdicts.push_back(l);
    const std::string refused = status_answering("02 02 27 01");  // the first READ of block 1
    const std::vector<std::string> expected = {
        "PASS line 2: reqa => 00 04 00",
        "PASS line 3: select => 00 * * * * * 01",
        "FAIL line 5: read 1 => 00 ... (got " + refused + ")",
        "PASS line 9: read 1 => 00 56 4D 52 ...",
        "FAIL line 10: hlta => 01 (got 00)",
    };
    EXPECT_EQ(expected, verdicts) << r.out;
    // Only the five lines with an expectation are counted here. The JUnit file counts 8 cases: ten
    // script lines less the comment and the blank one.
    EXPECT_EQ("3 passed, 2 failed", lines.back());

    // Python's exit status carries the result: 0 only if both attributes, the number of test cases
    // and the names of the failed ones, in order, all match.
    const std::string parse =
        "python3 -c 'import sys, xml.dom.minidom as m\n"
        "d = m.parse(sys.argv[1]); s = d.getElementsByTagName(\"testsuite\")[0]\n"
        "c = d.getElementsByTagName(\"testcase\")\n"
        "f = [x.getAttribute(\"name\") for x in c if x.getElementsByTagName(\"failure\")]\n"
        "sys.exit(0 if (s.getAttribute(\"tests\"), s.getAttribute(\"failures\"), len(c), f) == "
        "(\"8\", \"2\", 8, [\"line 5: read 1 => 00 ...\", \"line 10: hlta => 01\"]) else 1)' " + junit;
    EXPECT_EQ(0, system(parse.c_str())) << file_text(junit);
    unlink(script.c_str());
    unlink(junit.c_str());
}

TEST_F(Tool, ScriptFromStandardInputAndItsUsageErrorsBeforeAnythingIsSent) {
    // The dash makes the program read the script from standard input, which run_tool fills from
    // the second argument.
    ToolRun r = run({"script", "-"}, "wupa => 00 04 00\nselect => 00 28 ...\n");
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("2 passed, 0 failed", lines_of(r.out).back());

    const std::vector<std::string> before = frames_sent();
    r = run({"script", "-"}, "reqa\nread 99999\n");
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("vmr410: stdin:2: read: BLOCK 99999 is out of range (0 to 255)\n", r.err);
    EXPECT_EQ(before, frames_sent());
}

TEST_F(Tool, AnticollFindsTheThreeTypeACardsOfTheDefaultDeck) {
    const ToolRun r = run({"anticoll", "--count", "3"});
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    // Three finds, three distinct UIDs and one summary make 7. The two lists are ordered
    // differently: A4, 5E, C7 as found, then 5E, A4, C7 sorted.
    ASSERT_EQ(7u, lines.size()) << r.out;
    // Each find with its time, in the order the anticollision resolves them ...
    EXPECT_NE(std::string::npos, lines[0].find("find 1")) << r.out;
    EXPECT_NE(std::string::npos, lines[0].find("UID A4 3B 1C 72")) << r.out;
    EXPECT_NE(std::string::npos, lines[1].find("UID 5E 82 D9 10")) << r.out;
    EXPECT_NE(std::string::npos, lines[2].find("UID C7 19 6F 2B")) << r.out;
    // ... then the distinct UIDs sorted, and the figures.
    EXPECT_EQ("ANTICOLL  UID 5E 82 D9 10  found 1 time", lines[3]);
    EXPECT_EQ("ANTICOLL  UID A4 3B 1C 72  found 1 time", lines[4]);
    EXPECT_EQ("ANTICOLL  UID C7 19 6F 2B  found 1 time", lines[5]);
    EXPECT_EQ(0u, lines[6].find("ANTICOLL  3 finds of 3 cards in ")) << lines[6];
    // Every card found was halted: REQA, SELECT, HLTA three times over.
    std::vector<std::string> cycle;
    for (int i = 0; i < 3; ++i) cycle.insert(cycle.end(), {"02 01 21 DD", "02 01 24 DA", "02 01 23 DB"});
    // Nine frames and no tenth: once the count is reached the program stops without another
    // request.
    EXPECT_EQ(cycle, frames_sent());
}

TEST_F(Tool, AnticollForATimeCountsWhatItFound) {
    const ToolRun r = run({"--json", "anticoll", "--seconds", "0.3"});
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(4u, lines.size()) << r.out;  // three finds, then the summary: nothing re-entered
    EXPECT_EQ(0u, lines[3].find("{\"command\":\"ANTICOLL\",\"finds\":3,\"cards\":3,\"seconds\":"))
        << lines[3];
    EXPECT_NE(std::string::npos,
              lines[3].find("\"uids\":{\"5E 82 D9 10\":1,\"A4 3B 1C 72\":1,\"C7 19 6F 2B\":1}"))
        << lines[3];
    // An empty field afterwards is no failure of the tool, but a count it cannot reach is.
    const ToolRun empty = run({"anticoll", "--count", "1", "--seconds", "0.2"});
    EXPECT_EQ(1, empty.status) << empty.out;
}

TEST_F(Tool, DumpReadsTheWholeCardWithItsAccessConditions) {
    const ToolRun r = run({"dump"});
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    // A header, 16 sectors of a title, four blocks and the access line, a summary.
    ASSERT_EQ(1u + 16 * 6 + 1, lines.size()) << r.out;
    EXPECT_EQ("DUMP  card UID A4 3B 1C 72, MIFARE Classic 1K: 16 sectors, 64 blocks", lines[0]);
    EXPECT_EQ("sector  0", lines[1]);
    // The first four bytes are the UID and the fifth is their XOR: A4 ^ 3B ^ 1C ^ 72 = F1. A deck
    // with another UID needs another fifth byte.
    EXPECT_EQ("  00  A4 3B 1C 72 F1 28 04 00 62 63 64 65 66 67 68 69", lines[2]);
    EXPECT_EQ("  01  56 4D 52 34 31 30 20 64 65 6D 6F 20 63 61 72 64", lines[3]);
    // A sector trailer: key A, access bits, key B. The first six bytes are zeros because a MIFARE
    // Classic card doesn't give out key A when read.
    EXPECT_EQ("  03  00 00 00 00 00 00 FF 07 80 69 FF FF FF FF FF FF", lines[5]);
    EXPECT_EQ("      blocks 0-2: read A|B, write A|B, value ops A|B; trailer: key A write A, "
              "access bits read/write A, key B read/write A",
              lines[6]);
    // Sector 15 has its title at index 91, so its fourth block, number 63, is at 95.
    EXPECT_EQ("  63  00 00 00 00 00 00 FF 07 80 69 FF FF FF FF FF FF", lines[1 + 15 * 6 + 4]);
    EXPECT_EQ(0u, lines.back().find("DUMP  16 sectors, 16 read, 0 skipped; 64 blocks: 64 read, 0 refused, 0 skipped; "))
        << lines.back();
}

TEST_F(Tool, DumpSkipsASectorThatRefusesTheKeyAndSelectsTheCardAgain) {
    const ToolRun r = run({"dump", "--key", "FFFFFFFFFFFF", "--sectors", "2"});
    EXPECT_EQ(1, r.status) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    // A header, two sectors and a summary: a skipped sector takes one line instead of six. The
    // summary still counts its blocks, 2 x 4 = 8 skipped.
    ASSERT_EQ(4u, lines.size()) << r.out;
    const std::string refused = status_answering("02 0D 26 60 00");
    EXPECT_EQ("sector  0  authentication failed (status " + refused + "), skipped", lines[1]);
    EXPECT_EQ("sector  1  authentication failed (status " + refused + "), skipped", lines[2]);
    EXPECT_EQ(0u, lines[3].find("DUMP  2 sectors, 0 read, 2 skipped; 8 blocks: 0 read, 0 refused, 8 skipped; ")) << lines[3];
    // After each refusal the card is requested and selected again before the next sector.
    const std::vector<std::string> frames = frames_sent();
    // Guards the indexes below. Only the first five frames are pinned down, so whatever the
    // program sends after the second sector is left open.
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ("02 01 22 DC", frames[0]);  // WUPA
    EXPECT_EQ("02 01 24 DA", frames[1]);
    // The second byte is the length: 0D is 13, for the command, two parameter bytes, six key bytes
    // and four UID bytes. The checksum after them is not compared.
    EXPECT_EQ(0u, frames[2].find("02 0D 26 60 00 FF FF FF FF FF FF A4 3B 1C 72"));
    EXPECT_EQ("02 01 21 DD", frames[3]);  // REQA
    EXPECT_EQ("02 01 24 DA", frames[4]);
}

TEST_F(Tool, TranscriptHasEveryFrameWithItsTimeAndMeaning) {
    const std::string log = temp_file("log");
    // Block 300 is out of range, so reqa and select are not sent either and the log stays as empty
    // as temp_file made it.
    const ToolRun r = run({"--log", log, "reqa", "select", "read", "300"});
    EXPECT_EQ(2, r.status);  // refused before anything was sent
    EXPECT_EQ("", file_text(log));

    EXPECT_EQ(0, run({"--log", log, "reqa", "select"}).status);
    const std::vector<std::string> lines = lines_of(file_text(log));
    // Two commands, each with a line for the frame sent and one for the answer.
    ASSERT_EQ(4u, lines.size()) << file_text(log);
    const char* tails[] = {
        " >  02 01 21 DD  REQA",
        " <  02 03 00 04 00 F8  status 00  ATQA 04 00 (UID single, bit-frame anticollision b3)",
        " >  02 01 24 DA  SELECT",
        (" <  02 07 00 28 A4 3B 1C 72 01 62  status 00  SAK 28 (MIFARE Classic 1K + ISO/IEC 14443-4)  "
         "UID A4 3B 1C 72  ISO14443-4 01"),
    };
    // Below any real time, so the first line passes even at 0 ms; after that times may repeat but
    // not go back.
    double last_ms = -1;
    for (size_t i = 0; i < 4; ++i) {
        // Skips the padding before the time and finds the blank that ends it, so what is compared
        // starts with " >" or " <" and is free of the varying figure.
        const size_t end = lines[i].find(' ', lines[i].find_first_not_of(' '));
        // An answer is marked early for the rate by when the first answers came, which the
        // scheduler decides with no pace (a first answer held up looks paced, and the next
        // one then early): a label the answer-matching tests judge, left out here.
        std::string tail = lines[i].substr(end);
        const std::string early = "early for the rate  ";
        if (tail.find(early) != std::string::npos) tail.erase(tail.find(early), early.size());
        EXPECT_EQ(tail, tails[i]) << lines[i];
        const double ms = atof(lines[i].c_str());
        EXPECT_GE(ms, last_ms) << lines[i];
        last_ms = ms;
    }
    unlink(log.c_str());
}

TEST(ToolTranscript, NamesAChecksumError) {
    SimRunner corrupt({"--corrupt-every", "1"});
    const std::string log = temp_file("log");
    run_tool({"-p", corrupt.path, "--log", log, "reqa"});
    // The line end in the searched text requires the remark to close its line, with no decoded
    // fields after it.
    EXPECT_NE(std::string::npos, file_text(log).find("  checksum error\n")) << file_text(log);
    unlink(log.c_str());
}

TEST(ToolHelp, VersionAndAnExamplePerCommand) {
    const ToolRun version = run_tool({"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(std::string("vmr410 ") + VMR410_VERSION + "\n", version.out);
    // Nothing after --version: what follows it would be silently dropped.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version", "extra"},
                                                 std::vector<std::string>{"--version", "-b", "9600"}}) {
        // Both cases must be refused with nothing on standard output: printing the version and
        // then failing would not pass.
        const ToolRun extra = run_tool(args);
        EXPECT_EQ(2, extra.status) << args[1];
        EXPECT_EQ("", extra.out) << args[1];
        EXPECT_NE(std::string::npos, extra.err.find("--version")) << extra.err;
    }
    const ToolRun help = run_tool({"--help"});
    EXPECT_EQ(0, help.status);
    // Driven by the program's own command table, so a new command is covered without a change
    // here, as long as the help prints its usage and its example after "e.g. ".
    for (int i = 0; i < CLI_COMMAND_COUNT; ++i) {
        EXPECT_NE(std::string::npos, help.out.find(CLI_COMMANDS[i].usage)) << CLI_COMMANDS[i].name;
        EXPECT_NE(std::string::npos, help.out.find(std::string("e.g. ") + CLI_COMMANDS[i].example))
            << CLI_COMMANDS[i].name;
    }
    // Without a command and without a terminal there is nothing to do.
    const ToolRun none = run_tool({"-p", "/nonexistent"});
    EXPECT_EQ(2, none.status);
}

TEST_F(Tool, PromptOnATerminalTakesCommandLinesUntilQuit) {
    int master, slave;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    // Written before the program starts, because run_tool returns only once it has ended. The
    // terminal holds the lines until they are read, and without the closing quit the program would
    // wait for more until killed.
    const std::string typed = "reqa\nselect => 00 28 ...\nbogus\nquit\n";
    ASSERT_EQ((ssize_t)typed.size(), write(master, typed.data(), typed.size()));
    // Calls run_tool directly, as run() can't pass a descriptor. Both ends stay open until it
    // returns: closing the master earlier would hang up the terminal under the program.
    const ToolRun r = run_tool({"-p", sim->path}, "", slave);
    close(slave);
    close(master);
    EXPECT_EQ(1, r.status) << r.err;  // bogus failed
    // Four prompts for four lines: bogus writes only to standard error, so its prompt and the one
    // for quit stand side by side. The typed text is missing because the terminal echoes it to the
    // master, not to the program's output.
    EXPECT_EQ("vmr410> REQA  00  ATQA 04 00 (UID single, bit-frame anticollision b3)\n"
              "vmr410> SELECT  00  SAK 28 (MIFARE Classic 1K + ISO/IEC 14443-4)  UID A4 3B 1C 72  "
              "ISO14443-4 01\nPASS\nvmr410> vmr410> ",
              r.out);
    EXPECT_EQ("vmr410: unknown command 'bogus' (vmr410 --help lists them)\n", r.err);
}

}  // namespace
