// `vmr410 check` against the real simulator: everything passes or skips on the plain
// one, and each of its faults makes the check meant for it fail, named in the output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <ctime>
#include <regex>
#include <set>

#include "sim_runner.h"
#include "tool_runner.h"

namespace {

ToolRun vmr410(const std::vector<std::string>& args) { return run_tool(args); }

std::string temp_path(const char* name) {
    return testing::TempDir() + "vmr410-" + std::to_string(getpid()) + "-" + name;
}

nlohmann::json read_json(const std::string& path) { return nlohmann::json::parse(file_text(path), nullptr, false); }

std::string verdict_of(const nlohmann::json& report, const std::string& check) {
    if (!report.contains("checks")) return "no report";
    for (const auto& c : report["checks"])
        if (c["name"] == check) return c["result"];
    return "absent";
}

// A check run against a simulator started with sim_args; the results also as JSON.
struct CheckOutcome {
    ToolRun run;
    nlohmann::json report;
};

CheckOutcome check_on(const std::string& port, const std::vector<std::string>& check_args = {}) {
    const std::string json = temp_path("check.json");
    std::vector<std::string> args = {"-p", port, "-b", "115200", "check", "--json", json};
    args.insert(args.end(), check_args.begin(), check_args.end());
    CheckOutcome result{vmr410(args), read_json(json)};
    unlink(json.c_str());
    return result;
}

CheckOutcome check_against(const std::vector<std::string>& sim_args, std::vector<std::string> check_args = {}) {
    SimRunner sim(sim_args);
    EXPECT_FALSE(sim.path.empty()) << "the simulator did not start";
    return check_on(sim.path, check_args);
}

// Each fault the simulator can have, and the check meant to catch it.
struct QuirkCase {
    const char* quirk;
    const char* check;
    const char* runs = "3";  // round trips timed per command
};

const QuirkCase QUIRKS[] = {
    {"len-short", "framing"},
    {"bad-chk-long", "framing"},
    {"double-answer", "framing"},
    {"bad-chk-accepted", "errors"},
    {"unknown-ok", "errors"},
    {"length-unchecked", "errors"},
    {"mute-after-error", "errors"},
    {"atqa-swapped", "type-a-request"},
    {"sak-cascade", "type-a-select"},
    {"rsar-next-block", "req-sel-auth-read"},
    {"select-same-card", "type-a-anticollision"},
    {"halted-answers-reqa", "type-a-halt"},
    {"wupa-ignored", "type-a-halt"},
    {"auth-fail-stays", "mifare-wrong-key"},
    {"key-refused", "mifare-auth"},
    {"write-ignored", "mifare-write"},
    {"auth-all-sectors", "mifare-sector"},
    {"ats-tl-wrong", "iso4-rats"},
    {"apdu-bad-sw", "iso4-exchange"},
    {"deselect-refused", "iso4-deselect"},
    {"reqb-short", "type-b-request"},
    {"attrib-refused", "type-b-attrib"},
    {"hltb-ignored", "type-b-halt"},
    // Every answer of the whole battery comes 200 ms late, so the timing is asked for the
    // fewest round trips that still give a median: one.
    {"late-200ms", "timing", "1"},
};

TEST(ModuleCheck, EverythingPassesOrSkipsOnThePlainSimulator) {
    CheckOutcome plain = check_against({});
    EXPECT_EQ(plain.run.status, 0) << plain.run.out << plain.run.err;
    ASSERT_TRUE(plain.report.contains("checks")) << plain.run.out << plain.run.err;
    EXPECT_EQ(plain.report["failed"], 0) << plain.run.out;
    // The default deck has a card for every check.
    EXPECT_EQ(plain.report["skipped"], 0) << plain.run.out;
    // Every check can be made to fail by one of the simulator's faults.
    std::set<std::string> caught;
    for (const QuirkCase& q : QUIRKS) caught.insert(q.check);
    for (const auto& c : plain.report["checks"])
        EXPECT_TRUE(caught.count(c["name"].get<std::string>())) << c["name"] << " has no fault that makes it fail";
    EXPECT_TRUE(std::regex_search(plain.run.out, std::regex("\ntiming +PASS ")));
    EXPECT_EQ(plain.report["settings"],
              "block 4, key 3C 5A 7E 91 B4 D2, up to 20 round trips a command, latency margin 100 ms");
    for (const auto& series : plain.report["timing"]) EXPECT_EQ(series["round_trips"], 20) << series["command"];
    // When the run began: ISO 8601 with its offset, and now.
    const std::string started = plain.report["started"];
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(started, parts, std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\+00:00)")))
        << started;
    struct tm utc = {};
    utc.tm_year = std::stoi(parts[1]) - 1900;
    utc.tm_mon = std::stoi(parts[2]) - 1;
    utc.tm_mday = std::stoi(parts[3]);
    utc.tm_hour = std::stoi(parts[4]);
    utc.tm_min = std::stoi(parts[5]);
    utc.tm_sec = std::stoi(parts[6]);
    EXPECT_LT(std::abs((double)(time(nullptr) - timegm(&utc))), 600.0) << started;
}

void PrintTo(const QuirkCase& q, std::ostream* os) { *os << q.quirk << " -> " << q.check; }

class ModuleCheckQuirk : public testing::TestWithParam<QuirkCase> {};

TEST_P(ModuleCheckQuirk, TheCheckMeantForItFails) {
    const QuirkCase& q = GetParam();
    CheckOutcome faulty = check_against({"--quirk", q.quirk}, {"--runs", q.runs});
    EXPECT_EQ(faulty.run.status, 1) << faulty.run.out << faulty.run.err;
    EXPECT_EQ(verdict_of(faulty.report, q.check), "FAIL") << faulty.run.out << faulty.run.err;
    EXPECT_TRUE(std::regex_search(faulty.run.out, std::regex(std::string("\n") + q.check + " +FAIL ")))
        << faulty.run.out;
}

INSTANTIATE_TEST_SUITE_P(Faults, ModuleCheckQuirk, testing::ValuesIn(QUIRKS), [](const auto& param_info) {
    std::string name = param_info.param.quirk;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
});

// Checks that need cards the field lacks are skipped, not failed.
TEST(ModuleCheck, WhatTheFieldLacksIsSkipped) {
    const std::string deck = temp_path("one-card.json");
    std::ofstream(deck) << R"({"cards": [{"type": "A", "uid": "11 22 33 44", "mifare": {}}]})";
    CheckOutcome lean = check_against({"--deck", deck}, {"--key", "FF FF FF FF FF FF"});
    unlink(deck.c_str());
    EXPECT_EQ(lean.run.status, 0) << lean.run.out << lean.run.err;
    for (const char* check : {"type-a-anticollision", "iso4-rats", "iso4-exchange", "iso4-deselect",
                              "type-b-request", "type-b-attrib", "type-b-halt"})
        EXPECT_EQ(verdict_of(lean.report, check), "SKIP") << check << "\n" << lean.run.out;
    EXPECT_EQ(verdict_of(lean.report, "mifare-write"), "PASS") << lean.run.out;
    EXPECT_TRUE(std::regex_search(lean.run.out, std::regex("\ntype-b-request +SKIP +no Type B card in the field")));
}

// Cards an operator or an earlier run left halted are woken with WUPA, and only the card
// that wins its anticollision answers it: the checks use that card, and what no wake-up can
// reach is skipped, saying why, never failed.
TEST(ModuleCheck, HaltedCardsAreReachedOrSkippedNeverFailed) {
    const char* reached[] = {"type-a-halt", "mifare-wrong-key", "mifare-auth", "mifare-write",
                             "mifare-sector", "iso4-rats", "iso4-exchange", "iso4-deselect", "timing"};
    SimRunner sim;
    ASSERT_FALSE(sim.path.empty());
    ToolRun halt = vmr410({"-p", sim.path, "-b", "115200", "reqa", "select", "hlta"});
    ASSERT_EQ(halt.status, 0) << halt.out << halt.err;
    // The halted card wins every WUPA, and has all the others need; the second run finds
    // every card halted by the first.
    for (const char* run : {"after a card was halted", "right after another run"}) {
        CheckOutcome outcome = check_on(sim.path, {"--runs", "3"});
        EXPECT_EQ(outcome.run.status, 0) << run << "\n" << outcome.run.out << outcome.run.err;
        EXPECT_EQ(outcome.report["failed"], 0) << run << "\n" << outcome.run.out;
        for (const char* check : reached)
            EXPECT_EQ(verdict_of(outcome.report, check), "PASS") << run << ": " << check << "\n" << outcome.run.out;
    }

    // A MIFARE card that wins every anticollision over an ISO/IEC 14443-4 one: once the
    // anticollision check has halted both, only the MIFARE card can be woken again.
    const std::string deck = temp_path("two-cards.json");
    std::ofstream(deck) << R"({"cards": [
        {"type": "A", "uid": "01 00 00 02", "sak": "20", "ats": "05 78 80 70 02"},
        {"type": "A", "uid": "02 00 00 01", "mifare": {"key_a": "3C 5A 7E 91 B4 D2"}}]})";
    CheckOutcome two = check_against({"--deck", deck}, {"--runs", "3"});
    unlink(deck.c_str());
    EXPECT_EQ(two.report["failed"], 0) << two.run.out;
    for (const char* check : {"type-a-anticollision", "type-a-halt", "mifare-auth", "mifare-write", "timing"})
        EXPECT_EQ(verdict_of(two.report, check), "PASS") << check << "\n" << two.run.out;
    for (const char* check : {"iso4-rats", "iso4-exchange", "iso4-deselect"})
        EXPECT_TRUE(std::regex_search(two.run.out,
                                      std::regex(std::string("\n") + check +
                                                 " +SKIP +card 01 00 00 02 cannot be reached: card 02 00 00 01 "
                                                 "answers every wake-up first; take the cards out of the field")))
            << check << "\n" << two.run.out;
}

// The block the check writes holds what it held before, afterwards.
TEST(ModuleCheck, TheBlockIsRestored) {
    SimRunner sim;
    ASSERT_FALSE(sim.path.empty());
    const std::string log = temp_path("check.log");
    ToolRun check = vmr410({"-p", sim.path, "-b", "115200", "--log", log, "check", "--block", "1", "--runs", "2"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The transcript holds the check's frames, the writes of the block among them.
    const std::string transcript = file_text(log);
    unlink(log.c_str());
    EXPECT_NE(transcript.find("MF_WRITE"), std::string::npos) << transcript.substr(0, 400);
    ToolRun read = vmr410({"-p", sim.path, "-b", "115200", "--json", "wupa", "select", "auth", "1", "read", "1"});
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    // Block 1 of the default deck's first card: "VMR410 demo card".
    EXPECT_NE(read.out.find("56 4D 52 34 31 30 20 64 65 6D 6F 20 63 61 72 64"), std::string::npos) << read.out;
}

TEST(ModuleCheck, AllRatesTimesEachOfTheSixRates) {
    const std::string html = temp_path("report.html");
    CheckOutcome rates = check_against({}, {"--all-rates", "--runs", "2", "--report", html});
    EXPECT_EQ(rates.run.status, 0) << rates.run.out << rates.run.err;
    std::set<int> bauds;
    for (const auto& series : rates.report["timing"]) bauds.insert(series["baud"].get<int>());
    EXPECT_EQ(bauds, (std::set<int>{4800, 9600, 19200, 38400, 57600, 115200}));
    for (const char* row : {"timing at 57600", "timing at 4800"}) EXPECT_EQ(verdict_of(rates.report, row), "PASS");
    const std::string page = file_text(html);
    unlink(html.c_str());
    size_t charts = 0;
    for (size_t at = page.find("<svg"); at != std::string::npos; at = page.find("<svg", at + 1)) ++charts;
    EXPECT_EQ(charts, rates.report["timing"].size());
}

// The margin over the line time is the operator's: answers 30 ms late pass at 100 ms and
// fail at 10 ms.
TEST(ModuleCheck, TheLatencyMarginDecidesTheTiming) {
    CheckOutcome generous = check_against({"--latency", "30"}, {"--runs", "3"});
    EXPECT_EQ(verdict_of(generous.report, "timing"), "PASS") << generous.run.out;
    CheckOutcome strict = check_against({"--latency", "30"}, {"--runs", "3", "--max-latency", "10"});
    EXPECT_EQ(verdict_of(strict.report, "timing"), "FAIL") << strict.run.out;
    EXPECT_TRUE(std::regex_search(strict.run.out, std::regex("\ntiming +FAIL +REQA p50 3[0-9]\\.?[0-9]* ms")))
        << strict.run.out;
    // Every answer is over the strict limit, so each command stops once most of its runs
    // are: after 2 of 3. The report says so, not the 3 asked.
    for (const auto& series : generous.report["timing"]) EXPECT_EQ(series["round_trips"], 3) << series["command"];
    for (const auto& series : strict.report["timing"]) {
        EXPECT_EQ(series["round_trips"], 2) << series["command"];
        EXPECT_EQ(series["samples_ms"].size(), 2u) << series["command"];
    }
    EXPECT_TRUE(std::regex_search(strict.run.out, std::regex("REQA p50 [0-9.]+ ms p99 [0-9.]+ ms in 2 of 3 round trips")))
        << strict.run.out;
    EXPECT_EQ(std::string::npos, generous.run.out.find(" of 3 round trips")) << generous.run.out;
}

// A module that answers nothing fails the first check and is not asked much more.
TEST(ModuleCheck, ASilentModuleFailsAtOnce) {
    const auto started = std::chrono::steady_clock::now();
    CheckOutcome silent = check_against({"--drop-every", "1"}, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(silent.run.status, 1) << silent.run.out;
    EXPECT_EQ(verdict_of(silent.report, "framing"), "FAIL");
    EXPECT_EQ(silent.report["skipped"], silent.report["checks"].size() - 1) << silent.run.out;
    EXPECT_NE(silent.run.out.find("the module stopped answering"), std::string::npos) << silent.run.out;
    EXPECT_LT(seconds, 20.0);  // a few time-outs, not one per command
}

std::string seen_of(const nlohmann::json& report, const std::string& check) {
    for (const auto& c : report["checks"])
        if (c["name"] == check) return c["seen"];
    return "absent";
}

// A module that answers every command twice fails the framing check; the other checks judge
// each command by its own first answer, never by the second copy of the one before.
TEST(ModuleCheck, ADoubledAnswerFailsTheFramingAndNothingElseIsJudgedByIt) {
    CheckOutcome plain = check_against({}, {"--runs", "3"});
    CheckOutcome doubled = check_against({"--quirk", "double-answer"}, {"--runs", "3"});
    ASSERT_TRUE(doubled.report.contains("checks")) << doubled.run.out << doubled.run.err;
    EXPECT_EQ(verdict_of(doubled.report, "framing"), "FAIL") << doubled.run.out;
    for (const char* check : {"type-a-request", "type-a-select", "type-b-request", "type-b-attrib", "mifare-auth"}) {
        EXPECT_EQ(verdict_of(doubled.report, check), "PASS") << check << "\n" << doubled.run.out;
        EXPECT_EQ(seen_of(plain.report, check), seen_of(doubled.report, check)) << check;
    }
    // No round trip is shorter than the bytes of the command and its answer on the line.
    for (const auto& series : doubled.report["timing"])
        for (const auto& ms : series["samples_ms"])
            EXPECT_GE(ms.get<double>(), series["line_ms"].get<double>()) << series["command"] << "\n" << doubled.run.out;
}

struct UsageCase {
    std::vector<std::string> args;
    int status;
    const char* message;
};

// Bad options are refused before the port is opened (a missing port would give 3).
TEST(ModuleCheck, BadOptionsAreRefusedNamingThem) {
    const UsageCase cases[] = {
        {{"--block", "3"}, 2, "--block 3: a sector trailer"},
        {{"--block", "0"}, 2, "--block 0: a block is 1 to 63"},
        {{"--block", "64"}, 2, "--block 64: a block is 1 to 63"},
        {{"--key", "3C5A7E91B4"}, 2, "--key 3C5A7E91B4: a key is 6 bytes"},
        {{"--key", "3C5A7E91B4ZZ"}, 2, "not hex"},
        {{"--json", "/nonexistent-folder/r.json"}, 2, "--json /nonexistent-folder/r.json"},
        {{"--runs", "0"}, 2, "--runs"},
        {{"--frobnicate"}, 2, "--frobnicate"},
        {{}, 3, "cannot open /nonexistent-port"},
        {{"reqb"}, 2, "reqb"},
    };
    for (const UsageCase& c : cases) {
        std::vector<std::string> args = {"-p", "/nonexistent-port", "check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun run = vmr410(args);
        EXPECT_EQ(run.status, c.status) << c.message << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << "wanted \"" << c.message << "\" in: " << run.err;
    }
    ToolRun with_others = vmr410({"-p", "/nonexistent-port", "reqb", "check"});
    EXPECT_EQ(with_others.status, 2);
    EXPECT_NE(with_others.err.find("check runs alone"), std::string::npos) << with_others.err;
}

TEST(ModuleCheck, HelpListsTheChecks) {
    ToolRun help = vmr410({"check", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"--max-latency", "--all-rates", "type-b-halt: a Type B card", "Examples:"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
}

}  // namespace
