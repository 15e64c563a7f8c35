// `vmr410 check -p A -p B ...` against several simulators at once, each with its own deck
// or fault: one table, each module judged as it is on its own, a module that fails or whose
// port fails leaving the others whole, the worst exit status, and the outputs per module.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "check/check_command.h"

#include "sim_runner.h"
#include "tool_runner.h"

namespace {

std::string temp_path(const char* name) {
    return testing::TempDir() + "vmr410-modules-" + std::to_string(getpid()) + "-" + name;
}

nlohmann::json read_json(const std::string& path) { return nlohmann::json::parse(file_text(path), nullptr, false); }

// A width for the table where standard output is no terminal.
struct Columns {
    explicit Columns(const char* width) { setenv("COLUMNS", width, 1); }
    ~Columns() { unsetenv("COLUMNS"); }
};

// The simulators of a field: the default deck; a lean one with one MIFARE Classic card (the
// checks that need other cards skip); one that ignores writes (mifare-write fails); all
// with the cards that lose a SELECT staying READY in the last.
const char LEAN_DECK[] = R"({"cards": [{"type": "A", "uid": "11 22 33 44", "mifare": {"key_a": "3C 5A 7E 91 B4 D2"}}]})";

std::vector<std::vector<std::string>> sim_fields(const std::string& deck) {
    return {{}, {"--deck", deck}, {"--quirk", "write-ignored", "--module", "stay-ready"}};
}

std::map<std::string, std::string> verdicts(const nlohmann::json& module) {
    std::map<std::string, std::string> v;
    if (!module.contains("checks")) return v;
    for (const auto& c : module["checks"]) v[c["name"]] = c["result"];
    return v;
}

struct Started {
    std::vector<std::unique_ptr<SimRunner>> sims;
    std::vector<std::string> ports;
};

Started start(const std::vector<std::vector<std::string>>& fields) {
    Started s;
    for (const auto& args : fields) {
        s.sims.push_back(std::make_unique<SimRunner>(args));
        s.ports.push_back(s.sims.back()->path);
    }
    return s;
}

std::vector<std::string> check_args(const std::vector<std::string>& ports, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"-b", "115200", "check"};
    for (const std::string& p : ports) args.insert(args.end(), {"-p", p});
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Three modules in one check: each module's verdicts are those of its check alone (on a
// fresh simulator of the same kind, the cards as idle as for the first), the table has a
// row per check with a cell per module, and the JSON, JUnit and report say the same.
TEST(ModuleChecks, ThreeModulesAreEachJudgedAsAlone) {
    const std::string deck = temp_path("lean.json"), json = temp_path("m.json"), junit = temp_path("m.xml"),
                      html = temp_path("m.html");
    std::ofstream(deck) << LEAN_DECK;
    std::vector<nlohmann::json> alone;
    for (const auto& field : sim_fields(deck)) {
        SimRunner sim(field);
        ASSERT_FALSE(sim.path.empty());
        const std::string one = temp_path("one.json");
        const ToolRun run = run_tool({"-p", sim.path, "-b", "115200", "check", "--runs", "3", "--json", one});
        alone.push_back(read_json(one));
        unlink(one.c_str());
        ASSERT_TRUE(alone.back().contains("checks")) << run.out << run.err;
    }
    Started field = start(sim_fields(deck));
    Columns wide("200");
    const ToolRun run = run_tool(
        check_args(field.ports, {"--runs", "3", "--json", json, "--junit", junit, "--report", html}), "", -1, 60000);
    unlink(deck.c_str());
    // The worst of the modules: the one that ignores writes failed.
    EXPECT_EQ(run.status, 1) << run.out << run.err;

    const nlohmann::json report = read_json(json);
    ASSERT_TRUE(report.contains("modules")) << file_text(json);
    ASSERT_EQ(report["modules"].size(), 3u);
    for (size_t m = 0; m < 3; ++m) {
        EXPECT_EQ(report["modules"][m]["port"], field.ports[m]);
        EXPECT_EQ(verdicts(report["modules"][m]), verdicts(alone[m])) << "module " << m + 1;
    }
    EXPECT_EQ(verdicts(report["modules"][2])["mifare-write"], "FAIL");
    EXPECT_EQ(verdicts(report["modules"][1])["type-b-request"], "SKIP");
    EXPECT_EQ(report["modules"][0]["failed"], 0);

    // The table: which module is which, the head, a row per check with the module's verdict
    // in its column, then a summary line per module.
    const std::vector<std::string> lines = lines_of(run.out);
    for (size_t m = 0; m < 3; ++m)
        EXPECT_EQ(lines.at(m), "module " + std::to_string(m + 1) + ": " + field.ports[m]) << run.out;
    EXPECT_TRUE(std::regex_match(lines.at(3), std::regex("CHECK +1 +2 +3"))) << lines.at(3);
    size_t rows = 0;
    for (const auto& c : report["modules"][0]["checks"]) {
        const std::string name = c["name"];
        std::string cells;
        for (size_t m = 0; m < 3; ++m) cells += " +" + verdicts(report["modules"][m])[name];
        EXPECT_TRUE(std::regex_search(run.out, std::regex("\n" + name + cells + "\n"))) << name << "\n" << run.out;
        ++rows;
    }
    EXPECT_EQ(rows, 18u);
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\n  FAIL 3: [^\n]+\n"))) << run.out;
    for (size_t m = 0; m < 3; ++m) {
        const auto& mod = report["modules"][m];
        const std::string summary = std::to_string(m + 1) + ": " + std::to_string(mod["passed"].get<int>()) +
                                    " passed, " + std::to_string(mod["failed"].get<int>()) + " failed, " +
                                    std::to_string(mod["skipped"].get<int>()) + " skipped in ";
        EXPECT_NE(run.out.find("\n" + summary), std::string::npos) << summary << "\n" << run.out;
        EXPECT_NE(run.out.find("(" + field.ports[m] + " at 115200 baud)"), std::string::npos) << run.out;
    }

    // JUnit: a suite per module named for its port, a case per check, counts as the JSON's.
    const std::string xml = file_text(junit);
    EXPECT_EQ(count_of(xml, "<testsuite "), 3u) << xml;
    EXPECT_EQ(count_of(xml, "<testcase "), 3 * 18u) << xml;
    for (size_t m = 0; m < 3; ++m) {
        const auto& mod = report["modules"][m];
        const std::string head = "<testsuite name=\"" + field.ports[m] + "\" tests=\"18\" failures=\"" +
                                 std::to_string(mod["failed"].get<int>()) + "\" errors=\"0\" skipped=\"" +
                                 std::to_string(mod["skipped"].get<int>()) + "\"";
        EXPECT_NE(xml.find(head), std::string::npos) << head << "\n" << xml.substr(0, 600);
    }
    EXPECT_TRUE(std::regex_search(xml, std::regex("name=\"mifare-write\"[^>]*>\\s*<failure message=\"[^\"]+\"")));
    // Each check's case has its time: the timing check's twenty round trips a command take some
    // (a millisecond or two where the module answers at once).
    std::smatch timing;
    ASSERT_TRUE(std::regex_search(xml, timing, std::regex("name=\"timing\" time=\"([0-9.]+)\""))) << xml;
    EXPECT_GT(std::stod(timing[1]), 0.0) << xml;
    EXPECT_TRUE(std::regex_search(xml, std::regex("name=\"type-b-request\"[^>]*>\\s*<skipped message=\"no Type B")));

    // The report: a section per module, each with its port and its checks' table.
    const std::string page = file_text(html);
    for (size_t m = 0; m < 3; ++m) {
        const size_t at = page.find("<section id=\"module-" + std::to_string(m + 1) + "\">");
        ASSERT_NE(at, std::string::npos) << m;
        const size_t end = page.find("</section>", at);
        const std::string section = page.substr(at, end - at);
        EXPECT_NE(section.find("Module " + std::to_string(m + 1) + ": " + field.ports[m]), std::string::npos);
        EXPECT_EQ(count_of(section, "<span class=\"v "), 18u) << m;
        EXPECT_EQ(count_of(section, "<svg"), report["modules"][m]["timing"].size()) << m;
    }
    for (const std::string& f : {json, junit, html}) unlink(f.c_str());
}

// A port that cannot be opened and one whose simulator dies mid-run: the others are checked
// whole, and the status is the worst, 3 for the module never checked.
TEST(ModuleChecks, AFailingPortLeavesTheOthersWhole) {
    const std::string trace = temp_path("trace"), json = temp_path("m.json");
    SimRunner plain, doomed({"--latency", "20", "--trace", trace});
    ASSERT_FALSE(plain.path.empty());
    ASSERT_FALSE(doomed.path.empty());
    std::thread killer([&] {
        // The doomed one dies once the check has reached its MIFARE Classic card.
        for (int i = 0; i < 30000 && file_text(trace).find("PC->RD 02 12 28") == std::string::npos; ++i) usleep(1000);
        kill(doomed.pid, SIGKILL);
    });
    const ToolRun run =
        run_tool(check_args({plain.path, doomed.path, "/nonexistent-port"}, {"--runs", "3", "--json", json}), "", -1,
                 90000);
    killer.join();
    unlink(trace.c_str());
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    const nlohmann::json report = read_json(json);
    unlink(json.c_str());
    ASSERT_TRUE(report.contains("modules")) << run.out;
    const auto& whole = report["modules"][0];
    EXPECT_EQ(whole["failed"], 0) << run.out;
    EXPECT_EQ(whole["skipped"], 0) << run.out;
    EXPECT_EQ(whole["checks"].size(), 18u);
    const auto& died = report["modules"][1];
    EXPECT_GT(died["failed"].get<int>(), 0) << run.out;
    EXPECT_EQ(verdicts(died)["framing"], "PASS") << run.out;
    const auto& closed = report["modules"][2];
    EXPECT_EQ(closed["port"], "/nonexistent-port");
    EXPECT_NE(closed["port_error"].get<std::string>().find("cannot open /nonexistent-port"), std::string::npos);
    EXPECT_TRUE(closed["checks"].empty());
    EXPECT_NE(run.out.find("\n3: not checked: cannot open /nonexistent-port"), std::string::npos) << run.out;
}

// Where a row of columns does not fit, a block per module, each its own table; the --log
// file holds each module's transcript in turn.
TEST(ModuleChecks, ANarrowTerminalGetsABlockPerModule) {
    SimRunner a, b;
    ASSERT_FALSE(a.path.empty());
    ASSERT_FALSE(b.path.empty());
    Columns narrow("30");
    const std::string log = temp_path("m.log");
    std::vector<std::string> args = check_args({a.path, b.path}, {"--runs", "2"});
    args.insert(args.begin(), {"--log", log});
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string transcript = file_text(log);
    unlink(log.c_str());
    const size_t log_a = transcript.find("# module 1: " + a.path + "\n"),
                 log_b = transcript.find("\n# module 2: " + b.path + "\n");
    ASSERT_EQ(log_a, 0u) << transcript.substr(0, 200);
    ASSERT_NE(log_b, std::string::npos);
    EXPECT_NE(transcript.substr(0, log_b).find("MF_WRITE"), std::string::npos);
    EXPECT_NE(transcript.substr(log_b).find("MF_WRITE"), std::string::npos);
    const size_t first = run.out.find("\nmodule 1: " + a.path + "\nCHECK "),
                 second = run.out.find("\nmodule 2: " + b.path + "\nCHECK ");
    ASSERT_NE(first, std::string::npos) << run.out;
    ASSERT_NE(second, std::string::npos) << run.out;
    EXPECT_LT(first, second);
    EXPECT_EQ(count_of(run.out, "\nframing "), 2u) << run.out;
    EXPECT_TRUE(std::regex_search(run.out.substr(first, second - first), std::regex("\ntype-b-halt +PASS ")));
    EXPECT_TRUE(std::regex_search(run.out.substr(second), std::regex("\ntype-b-halt +PASS ")));
}

// One -p after check is the one module as today: the JSON its object alone, and --junit.
TEST(ModuleChecks, OneModuleKeepsItsOwnObject) {
    SimRunner sim;
    ASSERT_FALSE(sim.path.empty());
    const std::string json = temp_path("one.json"), junit = temp_path("one.xml");
    const ToolRun run = run_tool(check_args({sim.path}, {"--runs", "2", "--json", json, "--junit", junit}));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const nlohmann::json report = read_json(json);
    EXPECT_FALSE(report.contains("modules"));
    EXPECT_EQ(report["port"], sim.path);
    EXPECT_EQ(report["checks"].size(), 18u);
    EXPECT_EQ(run.out.rfind("CHECK ", 0), 0u) << run.out;  // today's table
    const std::string xml = file_text(junit);
    EXPECT_EQ(count_of(xml, "<testsuite "), 1u);
    EXPECT_NE(xml.find("<testsuite name=\"" + sim.path + "\" tests=\"18\" failures=\"0\""), std::string::npos) << xml;
    unlink(json.c_str());
    unlink(junit.c_str());
}

// Two runs on one line would take each other's answers: a port given twice is refused before
// anything is opened, as is -p at the prompt's check (it runs on the prompt's own port).
TEST(ModuleChecks, APortGivenTwiceIsRefused) {
    const ToolRun twice = run_tool({"check", "-p", "/nonexistent-a", "-p", "/nonexistent-b", "-p", "/nonexistent-a"});
    EXPECT_EQ(twice.status, 2) << twice.err;
    EXPECT_NE(twice.err.find("-p /nonexistent-a: given twice"), std::string::npos) << twice.err;
    EXPECT_EQ(twice.err.find("cannot open"), std::string::npos) << twice.err;
    SimRunner sim;
    ASSERT_FALSE(sim.path.empty());
    ReaderLink link;
    std::string error;
    ASSERT_EQ(link_open(link, sim.path.c_str(), 115200, error), 0) << error;
    EXPECT_EQ(run_check_on_link(link, {"-p", "/nonexistent-a"}, sim.path, 500), 2);
    EXPECT_FALSE(link.command_out);  // nothing was sent
    EXPECT_EQ(run_check_on_link(link, {"-p", sim.path, "--runs", "1"}, sim.path, 500), 0);  // its own port
    link_close(link);
}

// Block 4 of the default deck's MIFARE card, read after an HLTA: a stop may leave the card
// selected, and a selected card takes WUPA as a frame not meant for it.
std::string block_4(const std::string& port) {
    const ToolRun read = run_tool(
        {"-p", port, "-b", "115200", "--json", "--keep-going", "hlta", "wupa", "select", "auth", "4", "read", "4"});
    const size_t at = read.out.rfind("{\"command\"");
    if (at == std::string::npos) return "unread: " + read.out;
    const auto json = nlohmann::json::parse(read.out.substr(at), nullptr, false);
    if (!json.is_object() || !json.contains("data") || json["data"] == "") return "unread: " + read.out + read.err;
    return json["data"].get<std::string>();
}

// Two modules stopped by signal once either has its block overwritten.
void stop_two_modules(int signal) {
    const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    const std::string trace_a = temp_path("trace-a"), trace_b = temp_path("trace-b");
    SimRunner a({"--latency", "30", "--trace", trace_a}), b({"--latency", "30", "--trace", trace_b});
    ASSERT_FALSE(a.path.empty());
    ASSERT_FALSE(b.path.empty());
    const std::string before_a = block_4(a.path), before_b = block_4(b.path);
    ASSERT_EQ(before_a.size(), 47u) << before_a;
    const std::string out = temp_path("out"), err = temp_path("err");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        const std::vector<std::string> args = check_args({a.path, b.path}, {"--runs", "2"});
        std::vector<char*> argv{(char*)VMR410_PATH};
        for (const std::string& word : args) argv.push_back((char*)word.c_str());
        argv.push_back(nullptr);
        execv(VMR410_PATH, argv.data());
        _exit(127);
    }
    // Once either has its block overwritten.
    bool wrote = false;
    for (int i = 0; i < 30000 && !wrote; ++i) {
        wrote = file_text(trace_a).find("PC->RD 02 12 28") != std::string::npos ||
                file_text(trace_b).find("PC->RD 02 12 28") != std::string::npos;
        if (!wrote) usleep(1000);
    }
    ASSERT_TRUE(wrote) << "the check wrote nothing";
    kill(pid, signal);
    int status = -1;
    for (int waited = 0; waited < 20000 && waitpid(pid, &status, WNOHANG) != pid; waited += 5) usleep(5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << name << " " << status << "\n"
                                                                           << file_text(err);
    const std::string said = file_text(err), table = file_text(out);
    EXPECT_NE(said.find("module 1 (" + a.path + "): interrupted by " + name), std::string::npos) << said;
    EXPECT_NE(said.find("module 2 (" + b.path + "): interrupted by " + name), std::string::npos) << said;
    EXPECT_EQ(count_of(table, "; interrupted: "), 2u) << table;
    // A stopped run ends without waiting for its last command's answer (30 ms late here),
    // which would otherwise come in as the answer to the read's first command.
    usleep(200000);
    EXPECT_EQ(block_4(a.path), before_a) << name;
    EXPECT_EQ(block_4(b.path), before_b) << name;
    for (const std::string& f : {trace_a, trace_b, out, err}) unlink(f.c_str());
}

// One Ctrl-C (or SIGTERM) reaches every module: each puts its own block back, and the check
// ends 128 + the signal.
TEST(ModuleChecks, OneStopReachesEveryModuleAndEachRestoresItsBlock) {
    stop_two_modules(SIGINT);
    stop_two_modules(SIGTERM);
}

}  // namespace
