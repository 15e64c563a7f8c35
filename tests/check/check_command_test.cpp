// `vmr410 check` against the real simulator: everything passes or skips on the plain
// one, and each of its faults makes the check meant for it fail, named in the output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <ctime>
#include <regex>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "check/answer_rules.h"

#include "sim_runner.h"
#include "tool_runner.h"

namespace {

ToolRun vmr410(const std::vector<std::string>& args, int timeout_ms = 30000) {
    return run_tool(args, "", -1, timeout_ms);
}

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

CheckOutcome check_on(const std::string& port, const std::vector<std::string>& check_args = {}, int timeout_ms = 30000) {
    const std::string json = temp_path("check.json");
    std::vector<std::string> args = {"-p", port, "-b", "115200", "check", "--json", json};
    args.insert(args.end(), check_args.begin(), check_args.end());
    CheckOutcome result{vmr410(args, timeout_ms), read_json(json)};
    unlink(json.c_str());
    return result;
}

CheckOutcome check_against(const std::vector<std::string>& sim_args, std::vector<std::string> check_args = {},
                           int timeout_ms = 30000) {
    SimRunner sim(sim_args);
    EXPECT_FALSE(sim.path.empty()) << "the simulator did not start";
    return check_on(sim.path, check_args, timeout_ms);
}

// The checks that did not pass, one "name RESULT seen" line each.
std::string not_passed(const nlohmann::json& report) {
    std::string text;
    if (!report.contains("checks")) return "no report\n";
    for (const auto& c : report["checks"])
        if (c["result"] != "PASS") text += c["name"].get<std::string>() + " " + c["result"].get<std::string>() + " " +
                                           c["seen"].get<std::string>() + "\n";
    return text;
}

// Each fault the simulator can have, and the check meant to catch it.
struct QuirkCase {
    const char* quirk;
    const char* check;
    const char* runs = "3";  // round trips timed per command
    int timeout_ms = 30000;  // every answer late makes the whole run slow
    // For the late module: how late (the simulator's --late-by) against what margin (the
    // check's --max-latency), the least delay that still shows the fault.
    const char* late_by = nullptr;
    const char* max_latency = nullptr;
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
    // Every answer of the whole battery comes late, so the timing is asked for the fewest
    // round trips that still give a median (one), and the lateness is the least that clears
    // the margin with room to spare: 30 ms against 10.
    {"late-200ms", "timing", "1", 60000, "30", "10"},
    {"hlta-halts-all", "type-a-anticollision"},
    {"attrib-any-pupi", "type-b-attrib"},
    {"hltb-any-pupi", "type-b-halt"},
    {"apdu-second-fails", "iso4-exchange"},
    {"len-zero", "framing"},
    {"read-short", "framing"},
    {"no-card-atqa", "type-a-halt"},
    {"halted-still-served", "type-a-halt"},
};

// The ways of sound modules, and the two kinds of cards that lose a SELECT: at once back
// (the default) or READY until a frame not meant for them (a profile, or the deck's cards).
// selected-only sends no HLTA while no card is selected: READY cards never hear it.
const char* const PROFILES[] = {"", "lax", "retry", "selected-only"};
const char* const LOSING[] = {"falls-back", "stays-ready"};

std::vector<std::string> module_args(const std::string& profile, const std::string& losing) {
    std::vector<std::string> args;
    if (!profile.empty()) args.insert(args.end(), {"--module", profile});
    if (losing == "stays-ready") args.insert(args.end(), {"--module", "stay-ready"});
    return args;
}

// Every check can be made to fail by one of the simulator's faults.
TEST(ModuleCheck, EveryCheckHasAFaultThatMakesItFail) {
    CheckOutcome plain = check_against({}, {"--runs", "2"});
    ASSERT_TRUE(plain.report.contains("checks")) << plain.run.out << plain.run.err;
    std::set<std::string> caught;
    for (const QuirkCase& q : QUIRKS) caught.insert(q.check);
    for (const auto& c : plain.report["checks"])
        EXPECT_TRUE(caught.count(c["name"].get<std::string>())) << c["name"] << " has no fault that makes it fail";
    EXPECT_EQ(plain.report["settings"], "block 4, key 3C 5A 7E 91 B4 D2, up to 2 round trips a command, latency margin 100 ms");
}

// The report says when the run began and how many round trips each command got.
TEST(ModuleCheck, TheReportSaysWhenAndHowManyRoundTrips) {
    CheckOutcome plain = check_against({});
    EXPECT_EQ(plain.run.status, 0) << plain.run.out << plain.run.err;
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

// A MIFARE Classic card and a separate ISO/IEC 14443-4 card, listed in either order; the
// MIFARE card wins the anticollision over the other (its UID has a 0 at the first bit they
// differ in), or loses to it. Cards that lose a SELECT stay READY by the deck's own choice.
struct DeckCase {
    const char* name;
    bool iso4_first;  // listed first
    bool mifare_wins;
};

const DeckCase DECKS[] = {
    {"default deck", false, true},
    {"MIFARE card listed first, winning", false, true},
    {"ISO4 card listed first, losing", true, true},
    {"MIFARE card listed first, losing", false, false},
};

const ByteList PATTERN_4 = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0x01};

std::string deck_json(const DeckCase& d, const std::string& losing) {
    const std::string loses = ", \"loses_select\": \"" + losing + "\"";
    const std::string mifare = std::string("{\"type\": \"A\", \"uid\": \"") + (d.mifare_wins ? "02 00 00 01" : "01 00 00 02") +
                               "\"" + loses + ", \"mifare\": {\"key_a\": \"3C 5A 7E 91 B4 D2\", \"blocks\": {\"4\": \"" +
                               hex_bytes(PATTERN_4) + "\"}}}";
    const std::string iso4 = std::string("{\"type\": \"A\", \"uid\": \"") + (d.mifare_wins ? "01 00 00 02" : "02 00 00 01") +
                             "\"" + loses + ", \"ats\": \"05 78 80 70 02\", \"applications\": [{\"name\": \"1PAY.SYS.DDF01\"}]}";
    const std::string type_b = "{\"type\": \"B\", \"pupi\": \"0A 0B 0C 0D\"}";
    return "{\"cards\": [" + (d.iso4_first ? iso4 + ", " + mifare : mifare + ", " + iso4) + ", " + type_b + "]}";
}

// Block 4 of the MIFARE card, read with the tool after the check halted every card: WUPA and
// SELECT reach the winner, the other with a second SELECT (cards that stay READY) or a
// second WUPA while the winner is selected (cards that fall back).
ByteList block_4_after(const std::string& port, const DeckCase& d, const std::string& profile, const std::string& losing) {
    std::vector<std::string> args = {"-p", port, "-b", "115200", "--json", "wupa", "select"};
    const bool stays = losing == "stays-ready" || profile == "lax";
    if (!d.mifare_wins) {
        if (stays) args.push_back("select");
        else args.insert(args.end(), {"wupa", "select"});
    }
    args.insert(args.end(), {"auth", "4", "read", "4"});
    ToolRun read = vmr410(args);
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    const std::string last = read.out.substr(read.out.rfind("{\"command\""));
    const nlohmann::json line = nlohmann::json::parse(last, nullptr, false);
    if (!line.is_object() || !line.contains("data")) return {};
    ByteList bytes;
    std::istringstream hex(line["data"].get<std::string>());
    for (std::string byte; hex >> byte;) bytes.push_back((uint8_t)std::stoi(byte, nullptr, 16));
    return bytes;
}

class ModuleCheckField : public testing::TestWithParam<std::tuple<DeckCase, const char*, const char*>> {};

// The whole battery under each sound module's ways, on each field: every check passes,
// none skips, and the block the check wrote holds what it held.
TEST_P(ModuleCheckField, EveryCheckPassesAndNoneSkips) {
    const DeckCase& d = std::get<0>(GetParam());
    const std::string profile = std::get<1>(GetParam()), losing = std::get<2>(GetParam());
    std::vector<std::string> sim_args = module_args(profile, "falls-back");
    const std::string deck = temp_path("field.json");
    if (std::string(d.name) == "default deck") {
        sim_args = module_args(profile, losing);
    } else {
        std::ofstream(deck) << deck_json(d, losing);
        sim_args.insert(sim_args.end(), {"--deck", deck});
    }
    SimRunner sim(sim_args);
    ASSERT_FALSE(sim.path.empty());
    CheckOutcome run = check_on(sim.path, {"--runs", "3"});
    unlink(deck.c_str());
    EXPECT_EQ(run.run.status, 0) << not_passed(run.report) << run.run.err;
    EXPECT_EQ(run.report["failed"], 0) << not_passed(run.report);
    EXPECT_EQ(run.report["skipped"], 0) << not_passed(run.report);
    EXPECT_GE(run.report["checks"].size(), 18u);
    // No command goes out with fewer (or more) data bytes than its layout fixes.
    const std::map<std::string, size_t> layout = {
        {"REQA", 0}, {"WUPA", 0}, {"SELECT", 0}, {"HLTA", 0}, {"RATS", 0}, {"DESELECT", 0}, {"REQB", 0},
        {"WUPB", 0}, {"MF_AUTH", 12}, {"MF_READ", 1}, {"MF_WRITE", 17}, {"REQ_SEL_AUTH_READ", 8},
        {"ATTRIB", 5}, {"HLTB", 4}};
    for (const auto& e : run.report["exchanges"]) {
        const auto fixed = layout.find(e["command"].get<std::string>());
        if (fixed == layout.end()) continue;  // the errors check's broken frames, EXCHANGE
        const size_t sent = e["sent"].get<std::string>().size() / 3 + 1;  // "02 LEN CODE data CHK"
        EXPECT_EQ(sent, fixed->second + 4) << e["check"] << ": " << e["command"] << " " << e["sent"];
    }
    const ByteList block = block_4_after(sim.path, d, profile, losing);
    EXPECT_EQ(hex_bytes(block), hex_bytes(std::string(d.name) == "default deck" ? ByteList(16, 0x00) : PATTERN_4));
}

INSTANTIATE_TEST_SUITE_P(Profiles, ModuleCheckField,
                         testing::Combine(testing::ValuesIn(DECKS), testing::ValuesIn(PROFILES), testing::ValuesIn(LOSING)),
                         [](const auto& param_info) {
                             std::string name = std::get<0>(param_info.param).name;
                             const std::string profile = std::get<1>(param_info.param);
                             name += std::string("_on_") + (profile.empty() ? "iso" : profile) + "_losers_" +
                                     std::get<2>(param_info.param);
                             for (char& c : name)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             return name;
                         });

// The default deck at 115200: the whole battery in under 2 s, and within twice the time
// its frames take on the line (the JSON logs that sum beside the run's seconds).
TEST(ModuleCheck, TheRunTakesLittleMoreThanItsLineTime) {
    double best = 1e9, line_s = 0;
    for (int attempt = 0; attempt < 3 && best >= 2.0 * line_s; ++attempt) {
        CheckOutcome plain = check_against({});
        ASSERT_TRUE(plain.report.contains("line_ms_total")) << plain.run.out;
        EXPECT_EQ(plain.report["failed"], 0) << not_passed(plain.report);
        line_s = plain.report["line_ms_total"].get<double>() / 1000;
        best = std::min(best, plain.report["seconds"].get<double>());
        EXPECT_GT(line_s, 0.1);  // every command and its answer counted
    }
    EXPECT_LT(best, 2.0);
    EXPECT_LT(best, 2.0 * line_s) << "line time " << line_s << " s";
}

void PrintTo(const QuirkCase& q, std::ostream* os) { *os << q.quirk << " -> " << q.check; }

class ModuleCheckQuirk : public testing::TestWithParam<std::tuple<QuirkCase, const char*>> {};

// Under every profile of a sound module the fault is caught by its check.
TEST_P(ModuleCheckQuirk, TheCheckMeantForItFails) {
    const QuirkCase& q = std::get<0>(GetParam());
    const std::string profile = std::get<1>(GetParam());
    std::vector<std::string> sim_args = module_args(profile, "falls-back");
    sim_args.insert(sim_args.end(), {"--quirk", q.quirk});
    std::vector<std::string> check_args = {"--runs", q.runs};
    if (q.late_by) sim_args.insert(sim_args.end(), {"--late-by", q.late_by});
    if (q.max_latency) check_args.insert(check_args.end(), {"--max-latency", q.max_latency});
    CheckOutcome faulty = check_against(sim_args, check_args, q.timeout_ms);
    EXPECT_EQ(faulty.run.status, 1) << faulty.run.out << faulty.run.err;
    EXPECT_EQ(verdict_of(faulty.report, q.check), "FAIL") << faulty.run.out << faulty.run.err;
    EXPECT_TRUE(std::regex_search(faulty.run.out, std::regex(std::string("\n") + q.check + " +FAIL ")))
        << faulty.run.out;
}

INSTANTIATE_TEST_SUITE_P(Faults, ModuleCheckQuirk, testing::Combine(testing::ValuesIn(QUIRKS), testing::ValuesIn(PROFILES)),
                         [](const auto& param_info) {
                             std::string name = std::get<0>(param_info.param).quirk;
                             const std::string profile = std::get<1>(param_info.param);
                             name += "_on_" + (profile.empty() ? std::string("iso") : profile);
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// A MIFARE Classic 1K and a 4K answer a request together with ATQAs 04 00 and 02 00: the
// module hears both bits at once, which is no fault of its own.
TEST(ModuleCheck, CardsOfDifferentKindsAnswerTheSameRequest) {
    const std::string deck = temp_path("1k-4k.json");
    std::ofstream(deck) << R"({"cards": [
        {"type": "A", "uid": "02 00 00 01", "atqa": "04 00", "sak": "08", "mifare": {}},
        {"type": "A", "uid": "04 00 00 01", "atqa": "02 00", "sak": "18", "mifare": {}},
        {"type": "A", "uid": "01 00 00 02", "ats": "05 78 80 70 02", "applications": [{"name": "1PAY.SYS.DDF01"}]},
        {"type": "B", "pupi": "0A 0B 0C 0D"}]})";
    CheckOutcome both = check_against({"--deck", deck}, {"--key", "FF FF FF FF FF FF"});
    unlink(deck.c_str());
    EXPECT_EQ(both.run.status, 0) << not_passed(both.report) << both.run.err;
    EXPECT_EQ(verdict_of(both.report, "type-a-request"), "PASS") << both.run.out;
}

// A port that fails during the run ends it there: status 3, one line that names the port and
// says why, and no check after the one it failed in (each would only say "port error").
TEST(ModuleCheck, APortThatFailsMidRunStopsTheRunWithStatus3) {
    const std::string trace = temp_path("trace.txt");
    SimRunner sim({"--latency", "20", "--trace", trace});
    ASSERT_FALSE(sim.path.empty());
    // Once the module has heard a command, whatever serves the port goes (ser2net, when in front).
    const pid_t server = sim.front ? sim.front->pid : sim.pid;
    std::thread killer([&] {
        for (int waited = 0; waited < 10000 && file_text(trace).empty(); waited += 5) usleep(5000);
        kill(server, SIGKILL);
    });
    CheckOutcome run = check_on(sim.path);
    killer.join();
    unlink(trace.c_str());
    EXPECT_EQ(run.run.status, 3) << run.run.out << run.run.err;
    EXPECT_NE(run.run.err.find("vmr410 check: " + sim.path + " failed during "), std::string::npos) << run.run.err;
    EXPECT_NE(run.run.err.find("; the run stopped"), std::string::npos) << run.run.err;
    ASSERT_TRUE(run.report.contains("checks")) << run.run.out;
    EXPECT_LT(run.report["checks"].size(), 18u) << run.run.out;
    EXPECT_EQ(run.report["checks"].back()["result"], "FAIL") << run.run.out;
}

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
    // The lone card is halted by the run itself: no use taking it out of the field and back.
    EXPECT_TRUE(std::regex_search(lean.run.out, std::regex("\ntype-a-anticollision +SKIP +one Type A card reached "
                                                           "\\(11 22 33 44\\): several needed")))
        << lean.run.out;
}

// Cards an operator or an earlier run left halted are woken with WUPA. A field halted
// before the run (a second run right after the first) makes exactly the checks that need
// IDLE cards skip, saying so; every other check still runs and passes, under every profile.
TEST(ModuleCheck, HaltedCardsSkipOnlyTheChecksThatNeedIdleCards) {
    const std::set<std::string> need_idle = {"type-a-request", "req-sel-auth-read", "type-a-anticollision"};
    for (const char* profile : PROFILES) {
        for (const char* losing : LOSING) {
            SimRunner sim(module_args(profile, losing));
            ASSERT_FALSE(sim.path.empty());
            ToolRun halt = vmr410({"-p", sim.path, "-b", "115200", "reqa", "select", "hlta"});
            ASSERT_EQ(halt.status, 0) << halt.out << halt.err;
            const std::string where = std::string("--module '") + profile + "', cards that lose " + losing + ": ";
            CheckOutcome first = check_on(sim.path, {"--runs", "3"});
            EXPECT_EQ(first.run.status, 0) << where << "after a card was halted\n" << not_passed(first.report);
            EXPECT_EQ(first.report["skipped"], 0) << where << "after a card was halted\n" << not_passed(first.report);
            CheckOutcome second = check_on(sim.path, {"--runs", "3"});
            EXPECT_EQ(second.run.status, 0) << where << "right after another run\n" << not_passed(second.report);
            EXPECT_EQ(second.report["failed"], 0) << where << not_passed(second.report);
            for (const auto& c : second.report["checks"]) {
                const std::string name = c["name"];
                if (need_idle.count(name)) {
                    EXPECT_EQ(c["result"], "SKIP") << where << name;
                    EXPECT_NE(c["seen"].get<std::string>().find("the cards are halted: take them out of the field and back"),
                              std::string::npos)
                        << where << c["seen"];
                } else {
                    EXPECT_EQ(c["result"], "PASS") << where << name << ": " << c["seen"];
                }
            }
        }
    }
}

// --strict: on a production line the field always holds the reference cards, so a check
// that skips fails the run, saying which card it needed.
TEST(ModuleCheck, StrictFailsTheRunOnAnySkipNamingTheCard) {
    const std::string deck = temp_path("one-card.json");
    std::ofstream(deck) << R"({"cards": [{"type": "A", "uid": "11 22 33 44", "mifare": {}}]})";
    CheckOutcome strict = check_against({"--deck", deck}, {"--key", "FF FF FF FF FF FF", "--strict", "--runs", "2"});
    unlink(deck.c_str());
    EXPECT_EQ(strict.run.status, 1) << strict.run.out;
    EXPECT_EQ(strict.report["skipped"], 0) << strict.run.out;
    EXPECT_EQ(strict.report["strict"], true);
    EXPECT_TRUE(std::regex_search(strict.run.out, std::regex("\ntype-b-request +FAIL +skipped, and --strict: needs a Type B "
                                                             "card; no Type B card in the field")))
        << strict.run.out;
    EXPECT_EQ(verdict_of(strict.report, "mifare-write"), "PASS") << strict.run.out;
}

// A module that never sees a card has not been checked: every check that needs a card
// skips, and the run fails saying so.
TEST(ModuleCheck, NoCardInTheFieldFailsTheRun) {
    const std::string deck = temp_path("gone.json"), script = temp_path("gone.txt");
    std::ofstream(deck) << R"({"cards": [{"type": "A", "uid": "11 22 33 44", "mifare": {}}, {"type": "B", "pupi": "01 02 03 04"}]})";
    std::ofstream(script) << "0 remove 1\n0 remove 2\n";
    SimRunner sim({"--deck", deck, "--script", script});
    ASSERT_FALSE(sim.path.empty());
    usleep(100000);  // the script's removals at 0 s
    CheckOutcome empty = check_on(sim.path, {"--runs", "2"});
    unlink(deck.c_str());
    unlink(script.c_str());
    EXPECT_EQ(empty.run.status, 1) << empty.run.out;
    EXPECT_EQ(empty.report["failed"], 0) << empty.run.out;
    EXPECT_EQ(empty.report["no_card"], true) << empty.run.out;
    EXPECT_NE(empty.run.out.find("\nno card in the field"), std::string::npos) << empty.run.out;
    for (const char* check : {"framing", "errors", "timing"}) EXPECT_EQ(verdict_of(empty.report, check), "PASS") << check;
    // The timing says which answer it timed: here no card answers REQA.
    ASSERT_FALSE(empty.report["timing"].empty());
    EXPECT_EQ(empty.report["timing"][0]["command"], "REQA");
    EXPECT_TRUE(std::regex_match(empty.report["timing"][0]["answer"].get<std::string>(),
                                 std::regex("status [0-9A-F]{2}: no card answered")))
        << empty.report["timing"][0]["answer"];
}

// The timing times what its chart says: REQA and REQB on the answer of a present card.
TEST(ModuleCheck, TimingTimesTheAnswersOfPresentCards) {
    CheckOutcome plain = check_against({}, {"--runs", "3"});
    std::map<std::string, std::string> answers;
    for (const auto& series : plain.report["timing"]) answers[series["command"]] = series["answer"];
    EXPECT_EQ(answers["REQA"], "ATQA of an IDLE card") << plain.run.out;
    EXPECT_EQ(answers["REQB"], "ATQB");
    EXPECT_EQ(answers["HLTA"], "00 of the card selected");
    EXPECT_EQ(answers.size(), 7u);
    // The REQA series' line time is that of the 6-byte ATQA answer, not the 4-byte refusal.
    for (const auto& series : plain.report["timing"]) {
        if (series["command"] == "REQA") {
            EXPECT_NEAR(series["line_ms"].get<double>(), 10 * 10000.0 / 115200, 0.01);
        }
    }
}

// The window's anti-collision test sends its next REQA 50 ms after HLTA without waiting: an
// HLTA answered later than that, less REQA's own line time, fails whatever --max-latency says.
TEST(ModuleCheck, AnHltaLaterThanTheAnticollisionStepFailsTheTiming) {
    CheckOutcome late = check_against({"--latency", "55"}, {"--runs", "2", "--max-latency", "1000"}, 60000);
    EXPECT_EQ(verdict_of(late.report, "timing"), "FAIL") << late.run.out;
    std::smatch after;
    ASSERT_TRUE(std::regex_search(late.run.out, after,
                                  std::regex("\ntiming +FAIL +HLTA answered after ([0-9.]+) ms, later than 49 ms")))
        << late.run.out;
    EXPECT_GE(std::stod(after[1]), 55.0) << late.run.out;  // no sooner than the module's own time
    // Well under the step, so that a loaded machine's wake-ups cannot carry it over.
    CheckOutcome in_time = check_against({"--latency", "25"}, {"--runs", "2", "--max-latency", "1000"}, 60000);
    EXPECT_EQ(verdict_of(in_time.report, "timing"), "PASS") << in_time.run.out;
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
    std::smatch p50;
    ASSERT_TRUE(std::regex_search(strict.run.out, p50, std::regex("\ntiming +FAIL +REQA p50 ([0-9.]+) ms"))) << strict.run.out;
    EXPECT_GE(std::stod(p50[1]), 30.0) << strict.run.out;  // no sooner than the module's own time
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
// With no pace the module writes both copies at once, so they come in one read whatever the
// machine's load: on the UART's own pace the second copy would begin one byte time after the
// first ends, and a loaded host could read it on either side of the next command.
TEST(ModuleCheck, ADoubledAnswerFailsTheFramingAndNothingElseIsJudgedByIt) {
    CheckOutcome plain = check_against({"--pace", "none"}, {"--runs", "3"});
    CheckOutcome doubled = check_against({"--pace", "none", "--quirk", "double-answer"}, {"--runs", "3"});
    ASSERT_TRUE(doubled.report.contains("checks")) << doubled.run.out << doubled.run.err;
    EXPECT_EQ(verdict_of(doubled.report, "framing"), "FAIL") << doubled.run.out;
    for (const char* check : {"type-a-request", "type-a-select", "type-b-request", "type-b-attrib", "mifare-auth"}) {
        EXPECT_EQ(verdict_of(doubled.report, check), "PASS") << check << "\n" << doubled.run.out;
        EXPECT_EQ(seen_of(plain.report, check), seen_of(doubled.report, check)) << check;
    }
    // Every timed command has its own answer in each run: the copies add no sample.
    ASSERT_EQ(plain.report["timing"].size(), doubled.report["timing"].size()) << doubled.run.out;
    for (size_t i = 0; i < plain.report["timing"].size(); ++i)
        EXPECT_EQ(plain.report["timing"][i]["samples_ms"].size(), doubled.report["timing"][i]["samples_ms"].size())
            << doubled.report["timing"][i]["command"] << "\n" << doubled.run.out;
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
