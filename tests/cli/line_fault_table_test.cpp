// Every line fault the simulator can put on its answers, against command sequences that
// carry what one answer gives to the next command: whatever the fault, no command is shown
// with another command's answer. The oracle is the simulator's own trace: the k-th command
// that reached it and the frame it answered with.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "sim_runner.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;

struct Fault {
    const char* name;
    std::vector<std::string> sim;
    const char* timeout;
};

struct Sequence {
    const char* name;
    std::vector<std::string> words;
};

// What the simulator traced for one command: its frame, and the first good frame of its
// answer's bytes as status and data ("" data, answered false when none went out).
struct Traced {
    std::string command;
    bool answered = false;
    int status = -1;
    std::string data;
};

std::vector<uint8_t> hex_of(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) bytes.push_back((uint8_t)strtoul(pair.c_str(), nullptr, 16));
    return bytes;
}

std::string hex_text(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    std::string text;
    char pair[4];
    for (size_t i = from; i < to; ++i) {
        snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += (text.empty() ? "" : " ") + std::string(pair);
    }
    return text;
}

// The first frame among the bytes with a CHK that matches.
bool first_good_frame(const std::vector<uint8_t>& bytes, int* status, std::string* data) {
    for (size_t at = 0; at + 3 < bytes.size(); ++at) {
        if (bytes[at] != 0x02) continue;
        const size_t len = bytes[at + 1];
        if (len == 0 || at + len + 3 > bytes.size()) continue;
        uint8_t sum = 0;
        for (size_t i = at + 1; i < at + 2 + len; ++i) sum = (uint8_t)(sum + bytes[i]);
        if ((uint8_t)~sum != bytes[at + 2 + len]) continue;
        *status = bytes[at + 2];
        *data = hex_text(bytes, at + 3, at + 2 + len);
        return true;
    }
    return false;
}

// The simulator traces an answer when it goes out, so a late one comes after later
// commands; answers go out in the order of their commands. A dropped answer, or none at
// all, is traced at once, right after its command.
std::vector<Traced> traced_commands(const std::string& trace) {
    std::vector<Traced> commands;
    size_t next_answer = 0;  // the oldest command whose answer has not gone out
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        const bool command = line.find(" PC->RD ") != std::string::npos;
        const size_t at = line.find(command ? " PC->RD " : " RD->PC ");
        if (at == std::string::npos) continue;
        const std::string rest = line.substr(at + 8);
        const std::string bytes = rest.substr(0, rest.find("  "));
        if (command && rest.find("partial frame dropped") != std::string::npos) continue;
        if (command) {
            commands.push_back(Traced{bytes, false, -1, ""});
            continue;
        }
        if (commands.empty()) continue;
        if (rest.find("(dropped") != std::string::npos || rest.find("no answer") != std::string::npos) {
            if (next_answer == commands.size() - 1) ++next_answer;
            continue;
        }
        if (next_answer >= commands.size()) continue;
        Traced& t = commands[next_answer++];
        t.answered = first_good_frame(hex_of(bytes), &t.status, &t.data);
    }
    return commands;
}

class LineFaults : public ::testing::TestWithParam<std::tuple<Fault, Sequence>> {};

TEST_P(LineFaults, NoCommandIsShownWithAnotherCommandsAnswer) {
    const Fault& fault = std::get<0>(GetParam());
    const Sequence& sequence = std::get<1>(GetParam());
    const std::string trace = temp_file("trace");
    std::vector<std::string> sim_args = {"--trace", trace};
    sim_args.insert(sim_args.end(), fault.sim.begin(), fault.sim.end());
    ToolRun r;
    {
        SimRunner sim(sim_args);
        ASSERT_FALSE(sim.path.empty());
        std::vector<std::string> args = {"-p", sim.path, "-b", "115200", "-t", fault.timeout, "--json", "--keep-going"};
        args.insert(args.end(), sequence.words.begin(), sequence.words.end());
        r = run_tool(args);
    }  // the simulator stops here, its trace complete
    const std::vector<Traced> traced = traced_commands(file_text(trace));
    unlink(trace.c_str());

    // A module that answers twice can be held up between its two copies (a loaded machine)
    // until the next command could have crossed the line: the second copy then reads as that
    // command's answer, and no host can tell it from one. What holds under any timing is that
    // answers only ever move later: every answer shown is one the simulator sent for that
    // command or one before it, and the run fails (below).
    const bool doubled = std::string(fault.name) == "double_answer";
    auto sent_by_now = [&](size_t upto, const json& j) {
        for (size_t i = 0; i < upto; ++i)
            if (traced[i].answered && traced[i].status == j["status"].get<int>() &&
                traced[i].data == j["data"].get<std::string>())
                return true;
        return false;
    };
    size_t k = 0;  // the command objects so far
    int extra = 0;
    std::istringstream out(r.out);
    std::string line;
    while (std::getline(out, line)) {
        const json j = json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << line;
        if (j.contains("command")) {
            ASSERT_LT(k, traced.size()) << "more commands shown than reached the simulator:\n" << r.out;
            const Traced& t = traced[k++];
            EXPECT_EQ(t.command, j["sent"].get<std::string>()) << line;
            if (!j.contains("status")) continue;  // no answer, or a bad one: nothing to compare
            if (doubled) {
                EXPECT_TRUE(sent_by_now(k, j)) << "shown with a later command's answer, or one never sent: " << line
                                               << "\n" << r.out;
                continue;
            }
            ASSERT_TRUE(t.answered) << "shown with an answer the simulator never sent for it: " << line;
            EXPECT_EQ(t.status, j["status"].get<int>()) << line;
            EXPECT_EQ(t.data, j["data"].get<std::string>()) << line << "\n" << r.out;
            continue;
        }
        // An extra or late answer belongs to the command shown before it.
        const char* key = j.contains("extra_answer_to") ? "extra_answer_to" : "late_answer_to";
        ASSERT_TRUE(j.contains(key)) << line;
        ASSERT_GT(k, 0u) << line;
        extra += j.contains("extra_answer_to");
        const Traced& t = traced[k - 1];
        if (!j.contains("status")) continue;
        if (doubled) {
            EXPECT_TRUE(sent_by_now(k, j)) << "shown with a later command's answer, or one never sent: " << line
                                           << "\n" << r.out;
            continue;
        }
        ASSERT_TRUE(t.answered) << line;
        EXPECT_EQ(t.status, j["status"].get<int>()) << line;
        EXPECT_EQ(t.data, j["data"].get<std::string>()) << line << "\n" << r.out;
    }
    EXPECT_EQ(traced.size(), k) << r.out << r.err;
    // A module that answers twice fails the run: every copy is an extra answer, or moved
    // to a later command, which then has its own as an extra or fails on the copy.
    if (doubled) {
        EXPECT_EQ(1, r.status) << r.out;
        EXPECT_GE(extra, 1) << r.out;
        EXPECT_LE(extra, (int)k) << r.out;
    }
}

const Fault FAULTS[] = {
    {"none", {}, "500"},
    {"latency_within", {"--latency", "200"}, "500"},
    // Past the time-out by 100 ms, within the quiet wait after it by as much again.
    {"latency_past", {"--latency", "300"}, "200"},
    {"split_within", {"--split", "40"}, "500"},
    {"split_past", {"--split", "150"}, "200"},
    {"corrupt", {"--corrupt-every", "2"}, "500"},
    {"noise", {"--noise-every", "1"}, "500"},
    {"drop", {"--drop-every", "2"}, "200"},
    {"double_answer", {"--quirk", "double-answer"}, "500"},
    {"late_200ms", {"--quirk", "late-200ms"}, "150"},
};

const Sequence SEQUENCES[] = {
    {"type_a", {"wupa", "select", "hlta", "wupa", "select"}},
    {"mifare", {"wupa", "select", "auth", "4", "read", "4", "read", "5"}},
    {"type_b", {"wupb", "attrib", "hltb", "wupb"}},
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }
void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

std::string case_name(const ::testing::TestParamInfo<std::tuple<Fault, Sequence>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Table, LineFaults, ::testing::Combine(::testing::ValuesIn(FAULTS), ::testing::ValuesIn(SEQUENCES)),
                         case_name);

}  // namespace
