// The table of many modules: which layout fits, rows that wait for the slowest module,
// blocks in module order whatever order the results come in, the worst exit status; the
// JUnit suite of a module and the JSON and page of many.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "check/check_outputs.h"
#include "check/module_table.h"

namespace {

const std::vector<std::string> ROWS = {"framing", "errors", "timing"};
const size_t NAME_WIDTH = 20;

CheckResult result(const char* name, int verdict, const char* seen = "") { return CheckResult{name, verdict, seen}; }

struct LayoutCase {
    size_t modules;
    int columns;
    int layout;
};

// A row is the name, two blanks and six columns a module (a verdict and blanks).
TEST(ModuleTable, TheLayoutIsColumnsWhileARowFitsTheWidth) {
    const LayoutCase cases[] = {
        {2, 80, TABLE_COLUMNS},  {9, 80, TABLE_COLUMNS},  {10, 80, TABLE_BLOCKS},   {8, 70, TABLE_COLUMNS},
        {8, 69, TABLE_BLOCKS},   {8, 0, TABLE_COLUMNS},   {32, 0, TABLE_BLOCKS},    {32, 214, TABLE_COLUMNS},
        {32, 213, TABLE_BLOCKS}, {2, 30, TABLE_BLOCKS},   {2, -1, TABLE_COLUMNS},   {100, 1000, TABLE_COLUMNS},
    };
    for (const LayoutCase& c : cases)
        EXPECT_EQ(module_table_layout(c.modules, NAME_WIDTH, c.columns), c.layout)
            << c.modules << " modules in " << c.columns << " columns";
}

// A row is printed once every module has passed it, however far ahead the others are.
TEST(ModuleTable, ARowWaitsForTheSlowestModule) {
    ModuleTable t;
    const std::string head = module_table_start(t, {"/dev/pts/1", "/dev/pts/2"}, ROWS, TABLE_COLUMNS, NAME_WIDTH);
    EXPECT_EQ(head, "module 1: /dev/pts/1\nmodule 2: /dev/pts/2\nCHECK                 1     2\n");
    EXPECT_EQ(module_table_result(t, 0, result("framing", CHECK_PASS)), "");
    EXPECT_EQ(module_table_result(t, 0, result("errors", CHECK_FAIL, "unknown code answered 00")), "");
    EXPECT_EQ(module_table_result(t, 1, result("framing", CHECK_PASS)), "framing               PASS  PASS\n");
    EXPECT_EQ(module_table_result(t, 1, result("errors", CHECK_FAIL, "unknown code answered 00")),
              "errors                FAIL  FAIL\n  FAIL 1, 2: unknown code answered 00\n");
    // Module 2 ends without a timing row (it stopped): the row shows it had none.
    EXPECT_EQ(module_table_finished(t, 1), "");
    EXPECT_EQ(module_table_result(t, 0, result("timing", CHECK_SKIP, "no card")),
              "timing                SKIP  -\n  SKIP 1: no card\n");
    EXPECT_EQ(module_table_finished(t, 0), "");
}

// A module that is not checked at all passes every row at once; what the others saw is
// grouped by what was seen, not by the verdict alone.
TEST(ModuleTable, AModuleNotCheckedLeavesItsColumnEmpty) {
    ModuleTable t;
    module_table_start(t, {"a", "b", "c"}, ROWS, TABLE_COLUMNS, NAME_WIDTH);
    EXPECT_EQ(module_table_finished(t, 1, "cannot open b: No such file or directory"), "");
    EXPECT_EQ(module_table_result(t, 0, result("framing", CHECK_FAIL, "len short")), "");
    EXPECT_EQ(module_table_result(t, 2, result("framing", CHECK_FAIL, "bad CHK")),
              "framing               FAIL  -     FAIL\n  FAIL 1: len short\n  FAIL 3: bad CHK\n");
}

// A row the plan lacked comes right after the module's last one, before any row printed
// later, and every module's column still lines up.
TEST(ModuleTable, ARowThePlanLackedGoesAfterTheModulesLastOne) {
    ModuleTable t;
    module_table_start(t, {"a", "b"}, ROWS, TABLE_COLUMNS, NAME_WIDTH);
    module_table_result(t, 1, result("framing", CHECK_PASS));
    module_table_result(t, 1, result("errors", CHECK_PASS));
    std::string text = module_table_result(t, 0, result("framing", CHECK_PASS));
    text += module_table_result(t, 0, result("timing at 115200", CHECK_FAIL, "cannot open a again"));
    text += module_table_finished(t, 0);
    text += module_table_result(t, 1, result("timing", CHECK_PASS));
    text += module_table_finished(t, 1);
    EXPECT_EQ(text,
              "framing               PASS  PASS\n"
              "timing at 115200      FAIL  -\n  FAIL 1: cannot open a again\n"
              "errors                -     PASS\n"
              "timing                -     PASS\n");
}

// Blocks come in module order: the first streams, a later one waits, then comes whole.
TEST(ModuleTable, BlocksComeInModuleOrder) {
    ModuleTable t;
    EXPECT_EQ(module_table_start(t, {"a", "b", "c"}, ROWS, TABLE_BLOCKS, 8), "module 1: a\nmodule 2: b\nmodule 3: c\n");
    EXPECT_EQ(module_table_result(t, 1, result("framing", CHECK_PASS, "6 answers")), "\nmodule 1: a\nCHECK     RESULT SEEN\n");
    EXPECT_EQ(module_table_finished(t, 2, "cannot open c"), "");
    EXPECT_EQ(module_table_finished(t, 1), "");
    EXPECT_EQ(module_table_result(t, 0, result("framing", CHECK_FAIL, "bad CHK")), "framing   FAIL   bad CHK\n");
    EXPECT_EQ(module_table_finished(t, 0),
              "\nmodule 2: b\nCHECK     RESULT SEEN\nframing   PASS   6 answers\n"
              "\nmodule 3: c\nnot checked: cannot open c\n");
}

TEST(ModuleTable, TheProgressLineNamesTheModuleFurthestBehind) {
    ModuleTable t;
    module_table_start(t, {"a", "b", "c"}, ROWS, TABLE_COLUMNS, NAME_WIDTH);
    module_table_started(t, 0, 3, 18, "type-a-select");
    module_table_started(t, 1, 2, 18, "errors");
    module_table_finished(t, 2, "cannot open c");
    EXPECT_EQ(module_progress_text(t), "checking 3 modules: 1 done; module 2 at 2/18 errors...");
}

// The worst of the modules: a module not checked at all (3) over a failed one (1) over none.
TEST(ModuleTable, TheWorstStatusOfTheModules) {
    const std::pair<std::vector<int>, int> cases[] = {
        {{0, 0, 0}, 0}, {{0, 1, 0}, 1}, {{1, 3, 0}, 3}, {{3, 1}, 3}, {{0}, 0}, {{}, 0},
    };
    for (const auto& c : cases) {
        std::string list;
        for (int s : c.first) list += std::to_string(s) + " ";
        EXPECT_EQ(worst_module_status(c.first), c.second) << list;
    }
}

TEST(ModuleTable, ASummaryLinePerModule) {
    CheckReport r;
    r.port = "/dev/pts/4";
    r.baud = 115200;
    r.seconds = 1.234;
    r.results = {result("framing", CHECK_PASS), result("errors", CHECK_FAIL), result("timing", CHECK_SKIP)};
    EXPECT_EQ(module_summary_line(1, r), "2: 1 passed, 1 failed, 1 skipped in 1.23 s (/dev/pts/4 at 115200 baud)");
    r.stopped_by = 2;
    r.planned = 18;
    EXPECT_EQ(module_summary_line(0, r),
              "1: 1 passed, 1 failed, 1 skipped in 1.23 s (/dev/pts/4 at 115200 baud); interrupted: 3 of 18 checks ran");
    CheckReport closed;
    closed.port_error = "cannot open /dev/x: No such file or directory";
    EXPECT_EQ(module_summary_line(2, closed), "3: not checked: cannot open /dev/x: No such file or directory");
}

// The JUnit suite of a module: each check's case, the planned ones a stop left out skipped as
// not run, and a port that never opened one failed case.
TEST(ModuleTable, TheJunitSuiteOfAModule) {
    CheckReport r;
    r.port = "/dev/pts/4";
    r.seconds = 2.5;
    r.stopped_by = 15;
    r.results = {result("framing", CHECK_PASS, "6 answers"), result("errors", CHECK_FAIL, "unknown code <00>")};
    CheckClock clock;
    clock.ms = {12, 250};
    const std::string xml = junit_xml(std::vector<JunitSuite>{check_junit_suite(r, ROWS, &clock)});
    EXPECT_NE(xml.find("<testsuite name=\"/dev/pts/4\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\" "
                       "time=\"2.500\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("name=\"framing\" time=\"0.012\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("name=\"errors\" time=\"0.250\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure message=\"unknown code &lt;00&gt;\">"), std::string::npos) << xml;
    EXPECT_TRUE(std::regex_search(xml, std::regex("name=\"timing\"[^>]*>\\s*<skipped message=\"not run: stopped by "
                                                  "SIGTERM\"/>")))
        << xml;
    CheckReport closed;
    closed.port = "/dev/x";
    closed.port_error = "cannot open /dev/x";
    const std::string none = junit_xml(std::vector<JunitSuite>{check_junit_suite(closed, ROWS)});
    EXPECT_NE(none.find("tests=\"1\" failures=\"1\""), std::string::npos) << none;
    EXPECT_NE(none.find("<failure message=\"cannot open /dev/x\">"), std::string::npos) << none;
}

CheckReport module_report(const char* port, int verdict) {
    CheckReport r;
    r.port = port;
    r.baud = 115200;
    r.results = {result("framing", CHECK_PASS, "6 answers"), result("errors", verdict, "unknown code <answered> 00")};
    return r;
}

// Many modules' JSON: an array of the single module's objects, in order, a port that never
// opened with why; the page: a line per module and a section each, every port escaped.
TEST(ModuleReports, TheJsonAndThePageHoldEveryModule) {
    CheckReport closed;
    closed.port = "rfc2217://[::1]:2217?<x>";
    closed.baud = 115200;
    closed.port_error = "cannot open rfc2217://[::1]:2217?<x>: refused";
    const std::vector<CheckReport> reports = {module_report("/dev/pts/1", CHECK_PASS),
                                              module_report("/dev/pts/2&", CHECK_FAIL), closed};
    const nlohmann::json j = nlohmann::json::parse(check_modules_json(reports), nullptr, false);
    ASSERT_TRUE(j.is_object()) << check_modules_json(reports);
    ASSERT_EQ(j.size(), 1u);
    ASSERT_EQ(j["modules"].size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(j["modules"][i], nlohmann::json::parse(check_json(reports[i]))) << i;
        EXPECT_FALSE(j["modules"][i].contains("port_error"));
    }
    EXPECT_EQ(j["modules"][1]["failed"], 1);
    EXPECT_EQ(j["modules"][2]["port"], closed.port);
    EXPECT_EQ(j["modules"][2]["port_error"], closed.port_error);
    EXPECT_TRUE(j["modules"][2]["checks"].empty());

    const std::string page = check_modules_html(reports);
    EXPECT_NE(page.find("<title>vmr410 check: FAIL</title>"), std::string::npos);
    EXPECT_NE(page.find("3 modules: 2 failed</h1>"), std::string::npos) << page.substr(0, 2000);
    EXPECT_EQ(page.find("<x>"), std::string::npos);
    EXPECT_EQ(page.find("<answered>"), std::string::npos);
    EXPECT_NE(page.find("Module 2: /dev/pts/2&amp;</h2>"), std::string::npos);
    EXPECT_NE(page.find("Not checked: cannot open rfc2217://[::1]:2217?&lt;x&gt;: refused"), std::string::npos);
    size_t sections = 0;
    for (size_t at = page.find("<section id=\"module-"); at != std::string::npos; at = page.find("<section id=", at + 1))
        ++sections;
    EXPECT_EQ(sections, 3u);
    const std::vector<CheckReport> passing = {module_report("a", CHECK_PASS), module_report("b", CHECK_SKIP)};
    EXPECT_NE(check_modules_html(passing).find("<title>vmr410 check: PASS</title>"), std::string::npos);
}

// The start time without gmtime's shared buffer: the day count worked out by hand.
TEST(ModuleTable, TheStartTimeInUtc) {
    const std::pair<long long, const char*> cases[] = {
        {0, "1970-01-01T00:00:00+00:00"},          {951782400, "2000-02-29T00:00:00+00:00"},
        {951868799, "2000-02-29T23:59:59+00:00"},  {1798108276, "2026-12-24T10:31:16+00:00"},
        {4107542400LL, "2100-03-01T00:00:00+00:00"}, {-1, "1969-12-31T23:59:59+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(iso8601_utc((time_t)c.first), c.second) << c.first;
}

}  // namespace
