// vmr410 against a module that is late, talks twice or answers short: each answer is shown
// under the command it answers, an extra answer fails its command, a late one stays with
// the run it belongs to, and an answer too short for its command's fields fails it.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "host/reader_link.h"
#include "module_peer.h"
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

const char REQB_PUPI[] = "00  PUPI 3F 9A 52 E6  byte 4 00  ISO14443-4 81";

ToolRun run_on_peer(const ModulePeer& module, uint32_t baud, std::vector<std::string> args) {
    args.insert(args.begin(), {"-p", module.peer.path, "-b", std::to_string(baud)});
    return run_tool(args);
}

// A module behind USB or on a pty answers as soon as the command is in, sooner than the
// line's rate would allow a UART: its answers are its commands' all the same, at any rate.
TEST(AnswerMatching, AnswersThatComeAtOnceAreTakenAtAnyRate) {
    for (const uint32_t baud : {4800u, 115200u}) {
        ModulePeer module([](uint8_t code, int) { return Reply{card_answer(code)}; });
        const std::string log = temp_file("log");
        const ToolRun r = run_on_peer(module, baud, {"--log", log, "wupa", "select", "hlta", "reqb"});
        const std::string text = file_text(log);
        unlink(log.c_str());
        EXPECT_EQ(0, r.status) << baud << "\n" << r.out << r.err;
        const std::vector<std::string> expected = {std::string("WUPA  ") + ATQA, std::string("SELECT  ") + SAK,
                                                   "HLTA  00", std::string("REQB  ") + REQB_PUPI};
        EXPECT_EQ(expected, lines_of(r.out)) << baud;
        // The transcript takes them as the tool does, noting them early for the rate when
        // they were read at once.
        EXPECT_TRUE(std::regex_search(text, std::regex(" <  02 03 00 04 00 F8  (early for the rate  )?status 00  ATQA 04 00")))
            << baud << "\n" << text;
        for (const char* wrong : {"not an answer", "extra answer", "late answer", "cannot tell"})
            EXPECT_EQ(std::string::npos, text.find(wrong)) << baud << ": " << wrong << "\n" << text;
    }
}

// Each answer twice, in one write: the second copy is there when the first is read, so it
// is its command's extra answer whatever the machine's load.
TEST(AnswerMatching, ADoubledAnswerIsShownUnderItsCommandAndFailsIt) {
    auto twice = [](uint8_t code, int) { return Reply{joined({card_answer(code), card_answer(code)})}; };
    const std::vector<std::string> expected = {
        std::string("WUPA  ") + ATQA,
        std::string("WUPA  extra answer: ") + ATQA,
        std::string("SELECT  ") + SAK,
        std::string("SELECT  extra answer: ") + SAK,
        std::string("REQB  ") + REQB_PUPI,
        std::string("REQB  extra answer: ") + REQB_PUPI,
    };
    for (const uint32_t baud : {4800u, 115200u}) {
        ModulePeer module(twice);
        const ToolRun r = run_on_peer(module, baud, {"--keep-going", "wupa", "select", "reqb"});
        EXPECT_EQ(1, r.status) << r.out;
        EXPECT_EQ(expected, lines_of(r.out)) << baud << "\n" << r.out;
    }
    // Without --keep-going the run stops at the command that was answered twice.
    ModulePeer module(twice);
    const ToolRun stopped = run_on_peer(module, 115200, {"wupa", "select", "reqb"});
    EXPECT_EQ(1, stopped.status) << stopped.out;
    EXPECT_EQ(std::string::npos, stopped.out.find("SELECT")) << stopped.out;
}

// The simulator's second copy comes a byte time after the first, in the answer's reads or
// as the next command goes out, as the machine's load has it; whichever, the run fails and
// the first answer is the first command's.
TEST(AnswerMatching, ASimulatorThatAnswersTwiceFailsTheRun) {
    SimRunner sim({"--quirk", "double-answer"});
    const ToolRun r = run_on(sim, {"--keep-going", "wupa", "select", "reqb"});
    EXPECT_EQ(1, r.status) << r.out;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty()) << r.out;
    EXPECT_EQ(std::string("WUPA  ") + ATQA, lines[0]) << r.out;
}

// The answer to a command that timed out, later than the quiet wait after it, comes as the
// next command goes out: the next command fails, saying the line cannot tell whose its
// frames are, and the run goes on in step.
TEST(AnswerMatching, AnAnswerLaterThanTheQuietWaitNeverShiftsTheRun) {
    struct Case {
        const char* what;
        int apart_us;  // between the late answer and the next command's own
    } cases[] = {{"together", 0}, {"5 ms apart", 5000}};
    for (const Case& c : cases) {
        ModulePeer module([&](uint8_t code, int index) {
            if (index == 0) return Reply{};  // its answer comes only with the next command's
            if (index == 1 && c.apart_us == 0) return Reply{joined({card_answer(CMD_WUPA), card_answer(code)})};
            if (index == 1) return Reply{card_answer(CMD_WUPA), 0, card_answer(code), c.apart_us};
            return Reply{card_answer(code)};
        });
        const std::string log = temp_file("log");
        const ToolRun r =
            run_on_peer(module, 115200, {"-t", "300", "--log", log, "--keep-going", "wupa", "select", "hlta", "wupa"});
        const std::string text = file_text(log);
        unlink(log.c_str());
        EXPECT_EQ(4, r.status) << c.what << "\n" << r.out;
        // The transcript says what the tool says of the two frames.
        if (r.out.find("the line cannot tell") != std::string::npos)
            EXPECT_NE(std::string::npos,
                      text.find(" <  02 03 00 04 00 F8  answer to SELECT or to WUPA, the line cannot tell  status 00"))
                << text;
        else
            EXPECT_NE(std::string::npos, text.find(" <  02 03 00 04 00 F8  late answer to WUPA  status 00")) << text;
        // Frames apart in time, the first begun before the SELECT could have crossed the
        // line, are told apart by the line's rate; two in one read never are. Where the
        // link read them late, the rate cannot tell either: both ways keep the run in step.
        const std::string unsure =
            "SELECT  2 frames came; the line cannot tell which answers SELECT and which the command before: "
            "00 04 00; 00 28 A4 3B 1C 72 01\n";
        const std::string late = "WUPA  late answer after ", told = std::string(" ms: ") + ATQA + "\nSELECT  " + SAK + "\n";
        auto told_apart = [&](const std::string& m) {
            return m.compare(0, late.size(), late) == 0 && m.size() > late.size() + told.size() &&
                   m.compare(m.size() - told.size(), told.size(), told) == 0;
        };
        const std::string shown = r.out;
        const std::string head = "WUPA  no answer within 300 ms\n";
        const std::string tail = std::string("HLTA  00\nWUPA  ") + ATQA + "\n";
        ASSERT_EQ(0u, shown.find(head)) << c.what << "\n" << shown;
        ASSERT_GE(shown.size(), head.size() + tail.size()) << shown;
        EXPECT_EQ(tail, shown.substr(shown.size() - tail.size())) << c.what << "\n" << shown;
        const std::string middle = shown.substr(head.size(), shown.size() - head.size() - tail.size());
        if (c.apart_us == 0)
            EXPECT_EQ(unsure, middle) << c.what;
        else
            EXPECT_TRUE(middle == unsure || told_apart(middle)) << c.what << "\n" << middle;
    }
}

// A line that streams bytes which never make a frame holds no command past its time-out.
TEST(AnswerMatching, ALineThatStreamsPartialFramesEndsEachWaitAtItsTimeOut) {
    PartialStreamer line;
    const double began = link_clock_ms();
    const ToolRun r = run_tool({"-p", line.peer.path, "-b", "115200", "-t", "100", "--keep-going", "reqa", "reqa"});
    const double took = link_clock_ms() - began;
    EXPECT_EQ(4, r.status) << r.out << r.err;
    EXPECT_EQ("REQA  no answer within 100 ms\nREQA  no answer within 100 ms\n", r.out);
    // Two time-outs, the quiet waits and the partial frames' bounds: well under this.
    EXPECT_LT(took, 4000) << r.out;
}

// What a stop ends: the wait, at once, with the run's summary and JUnit file written.
ToolRun run_tool_stopped(const std::vector<std::string>& args, int signal_number, int after_ms, double* took) {
    const std::string out = temp_file("out");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(open(out.c_str(), O_WRONLY | O_TRUNC), 1);
        dup2(open("/dev/null", O_WRONLY), 2);
        std::vector<char*> argv{(char*)VMR410_PATH};
        for (const std::string& a : args) argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        execv(VMR410_PATH, argv.data());
        _exit(127);
    }
    usleep(after_ms * 1000);
    const double sent = link_clock_ms();
    kill(pid, signal_number);
    ToolRun run;
    int status = 0;
    for (int waited = 0; waited < 20000; waited += 2) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        usleep(2000);
    }
    if (run.status == -1 && waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    *took = link_clock_ms() - sent;
    run.out = file_text(out);
    unlink(out.c_str());
    return run;
}

TEST(AnswerMatching, CtrlCEndsALongWaitWithTheSummaryAndTheJUnitFile) {
    ModulePeer module([](uint8_t, int) { return Reply{}; });  // never answers
    const std::string script = temp_file("script"), junit = temp_file("junit");
    std::ofstream(script) << "wupa => 00 04 00\nselect\n";
    double took = 0;
    const ToolRun r = run_tool_stopped(
        {"-p", module.peer.path, "-b", "115200", "-t", "600000", "script", script, "--junit", junit}, SIGINT, 300,
        &took);
    const std::string xml = file_text(junit);
    unlink(script.c_str());
    unlink(junit.c_str());
    EXPECT_EQ(130, r.status) << r.out;
    EXPECT_LT(took, 5000) << "the ten-minute wait went on";
    // The line stopped while it waited did not run to its end: it is not run, as the next.
    EXPECT_NE(std::string::npos, r.out.find("WUPA  stopped while waiting for the answer\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("0 passed, 0 failed, 2 not run")) << r.out;
    EXPECT_NE(std::string::npos, xml.find("<testsuite")) << xml;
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
    // Late by 100 ms past the time-out, well within the quiet wait after it (another 200 ms)
    // on any of the simulator's paces (the latency timer adds 16 ms), under any load.
    SimRunner sim({"--latency", "300"});
    const ToolRun first = run_on(sim, {"-t", "200", "--keep-going", "wupa", "select"});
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
        // The second copy comes in the answer's own read, or only once the next command is
        // out, with its answer: the line that got two answers fails.
        struct Doubled {
            const char* what;
            Reply (*reply)(uint8_t, int);
            const char* got;
            const char* summary;
        } doubles[] = {
            {"in the answer's read", [](uint8_t code, int) { return Reply{joined({card_answer(code), card_answer(code)})}; },
             "FAIL line 1: wupa => 00 04 00 (got 00 04 00, and an extra answer)", "0 passed, 3 failed"},
            {"as the next command goes out",
             [](uint8_t code, int index) {
                 // The WUPA's second copy only once the SELECT is in, read before it.
                 if (index == 0) return Reply{card_answer(code)};
                 if (index == 1) return Reply{joined({card_answer(CMD_WUPA), card_answer(code)})};
                 return Reply{card_answer(code)};
             },
             "FAIL line 2: select => 00 ... (got 00 04 00, too short for SELECT, and an extra answer)", "2 passed, 1 failed"},
        };
        for (const Doubled& d : doubles) {
            ModulePeer doubled(d.reply);
            const ToolRun r = run_on_peer(doubled, 115200, {"--keep-going", "script", script});
            EXPECT_NE(0, r.status) << d.what << "\n" << r.out;
            EXPECT_NE(std::string::npos, r.out.find(d.got)) << d.what << "\n" << r.out;
            EXPECT_NE(std::string::npos, r.out.find(d.summary)) << d.what << "\n" << r.out;
        }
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
