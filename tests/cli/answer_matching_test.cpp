// vmr410 against a module that is late, talks twice or answers short: each answer is shown
// under the command it answers, an extra answer fails its command, a late one stays with
// the run it belongs to, and an answer too short for its command's fields fails it.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "pty_peer.h"
#include "sim_runner.h"
#include "tool_runner.h"

namespace {

ToolRun run_on(const SimRunner& sim, std::vector<std::string> args) {
    args.insert(args.begin(), {"-p", sim.path, "-b", "115200"});
    return run_tool(args);
}

const char ATQA[] = "00  ATQA 04 00 (UID single, bit-frame anticollision b3)";
const char SAK[] = "00  SAK 28 (MIFARE Classic 1K + ISO/IEC 14443-4)  UID A4 3B 1C 72  ISO14443-4 01";

TEST(AnswerMatching, ADoubledAnswerIsShownUnderItsCommandAndFailsIt) {
    SimRunner sim({"--quirk", "double-answer"});
    const ToolRun r = run_on(sim, {"--keep-going", "wupa", "select", "reqb"});
    EXPECT_EQ(1, r.status) << r.out;
    const std::vector<std::string> lines = lines_of(r.out);
    const std::vector<std::string> expected = {
        std::string("WUPA  ") + ATQA,
        std::string("WUPA  extra answer: ") + ATQA,
        std::string("SELECT  ") + SAK,
        std::string("SELECT  extra answer: ") + SAK,
        "REQB  00  PUPI 3F 9A 52 E6  byte 4 00  ISO14443-4 81",
        "REQB  extra answer: 00  PUPI 3F 9A 52 E6  byte 4 00  ISO14443-4 81",
    };
    EXPECT_EQ(expected, lines) << r.out;

    // Without --keep-going the run stops at the command that was answered twice.
    const ToolRun stopped = run_on(sim, {"wupa", "select", "reqb"});
    EXPECT_EQ(1, stopped.status) << stopped.out;
    EXPECT_EQ(std::string::npos, stopped.out.find("REQB")) << stopped.out;
}

TEST(AnswerMatching, ALateAnswerStaysWithTheCommandThatTimedOut) {
    SimRunner sim({"--quirk", "late-200ms"});
    const ToolRun r = run_on(sim, {"-t", "150", "--keep-going", "wupa", "select", "hlta", "wupa", "select"});
    EXPECT_EQ(4, r.status) << r.out;
    // Every command times out, and each late answer follows its own command's line.
    const std::regex line("(WUPA|SELECT|HLTA)  (no answer within 150 ms|late answer after [0-9.]+ ms: (.*))");
    std::vector<std::string> names;
    for (const std::string& text : lines_of(r.out)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text << "\n" << r.out;
        if (m[3].matched) {
            ASSERT_FALSE(names.empty());
            EXPECT_EQ(names.back(), m[1].str()) << r.out;
            const std::string answer = m[3].str();
            const std::string want = m[1] == "WUPA" ? ATQA : m[1] == "SELECT" ? SAK : "00";
            EXPECT_EQ(want, answer) << r.out;
        } else {
            names.push_back(m[1].str());
        }
    }
    EXPECT_EQ((std::vector<std::string>{"WUPA", "SELECT", "HLTA", "WUPA", "SELECT"}), names) << r.out;
}

TEST(AnswerMatching, ALateAnswerIsReadByTheRunItBelongsTo) {
    SimRunner sim({"--latency", "80"});
    const ToolRun first = run_on(sim, {"-t", "50", "--keep-going", "wupa", "select"});
    EXPECT_EQ(4, first.status) << first.out;
    // The SELECT's answer came after its time-out, before the run ended: not into the next run.
    const ToolRun next = run_on(sim, {"-t", "500", "wupa"});
    EXPECT_EQ(0, next.status) << next.out;
    EXPECT_EQ(std::string("WUPA  ") + ATQA + "\n", next.out);
}

// Expectations judge each command by its own answer: a late answer passes no later line,
// and a line answered twice fails, even when the second copy is seen only as the next
// line's command goes out.
TEST(AnswerMatching, ScriptExpectationsHoldOnlyForTheirOwnAnswers) {
    const std::string script = temp_file("script");
    std::ofstream(script) << "wupa => 00 04 00\nselect => 00 ...\nhlta\nwupa => 00 ...\n";
    {
        SimRunner late({"--quirk", "late-200ms"});
        const ToolRun r = run_on(late, {"-t", "150", "--keep-going", "script", script});
        EXPECT_EQ(std::string::npos, r.out.find("PASS")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("0 passed, 3 failed")) << r.out;
    }
    {
        SimRunner doubled({"--quirk", "double-answer"});
        const ToolRun r = run_on(doubled, {"--keep-going", "script", script});
        EXPECT_NE(0, r.status) << r.out;
        // The second copy comes in the answer's own read or only as the next command goes
        // out, as the machine's load has it: the line fails either way.
        EXPECT_TRUE(std::regex_search(
            r.out, std::regex(R"(FAIL line 1: wupa => 00 04 00 \(got (00 04 00, and )?an extra answer\))")))
            << r.out;
        EXPECT_NE(std::string::npos, r.out.find("0 passed, 3 failed")) << r.out;
    }
    unlink(script.c_str());
}

// A module that answers each command once with these data bytes after status 00.
struct ShortModule {
    PtyPeer peer;
    std::vector<uint8_t> data;
    std::thread thread;
    explicit ShortModule(std::vector<uint8_t> answer_data) : data(std::move(answer_data)) {
        thread = std::thread([this] {
            const std::vector<uint8_t> command = peer.receive(4, 50);
            if (command.empty()) return;
            usleep(3000);  // the command's bytes and the answer's cross the line first
            uint8_t frame[FRAME_BUFFER_SIZE];
            const uint32_t n = build_frame(0x00, (uint32_t)data.size(), data.data(), frame);
            peer.send(std::vector<uint8_t>(frame, frame + n));
        });
    }
    ~ShortModule() { thread.join(); }
};

TEST(AnswerMatching, AnAnswerTooShortForItsCommandsFieldsFailsIt) {
    struct Case {
        std::vector<std::string> words;
        std::vector<uint8_t> data;
        const char* shown;
    } cases[] = {
        {{"reqa"}, {0x04}, "REQA  answer too short for REQA: 00 04\n"},
        {{"wupa"}, {}, "WUPA  answer too short for WUPA: 00\n"},
        {{"select"}, {0x28, 0xA4, 0x3B, 0x1C, 0x72}, "SELECT  answer too short for SELECT: 00 28 A4 3B 1C 72\n"},
        {{"reqb"}, {0x3F, 0x9A, 0x52, 0xE6, 0x00}, "REQB  answer too short for REQB: 00 3F 9A 52 E6 00\n"},
        {{"wupb"}, {0x3F}, "WUPB  answer too short for WUPB: 00 3F\n"},
        {{"read", "4"}, std::vector<uint8_t>(15, 0xAB),
         "MF_READ  answer too short for MF_READ: 00 AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB\n"},
        {{"readcard", "4"}, std::vector<uint8_t>(19, 0x11),
         "REQ_SEL_AUTH_READ  answer too short for REQ_SEL_AUTH_READ: 00 11 11 11 11 11 11 11 11 11 11 11 11 11 11 "
         "11 11 11 11 11\n"},
    };
    for (const Case& c : cases) {
        ShortModule module(c.data);
        std::vector<std::string> args = {"-p", module.peer.path, "-b", "115200"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const ToolRun r = run_tool(args);
        EXPECT_EQ(1, r.status) << c.shown << r.out << r.err;
        EXPECT_EQ(c.shown, r.out);
    }
    // In JSON the bytes, and the error for them.
    ShortModule json_module({0x3F, 0x9A, 0x52, 0xE6});
    const ToolRun json = run_tool({"-p", json_module.peer.path, "-b", "115200", "--json", "reqb"});
    EXPECT_NE(std::string::npos,
              json.out.find("\"status\":0,\"data\":\"3F 9A 52 E6\",\"ms\":"))
        << json.out;
    EXPECT_NE(std::string::npos, json.out.find("\"error\":\"answer too short for REQB\"}")) << json.out;
    EXPECT_EQ(1, json.status);

    // An expectation that the bytes match still fails on a short answer.
    SimRunner sim({"--quirk", "reqb-short"});
    const std::string script = temp_file("script");
    std::ofstream(script) << "reqb => 00 ...\n";
    const ToolRun r = run_on(sim, {"script", script});
    unlink(script.c_str());
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("FAIL line 1: reqb => 00 ... (got 00 3F 9A 52 E6, too short for REQB)"))
        << r.out;
}

}  // namespace
