// The module check's reports: the HTML page stands alone, its charts are drawn to scale,
// the JSON parses and carries what the table says.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <regex>

#include "check/check.h"

namespace {

// The tests below rely on these exact values: one pass, one failure and one skip, and 3 + 2 timing
// samples. The failure text holds <, >, & and a quote to exercise escaping. Each limit is the line
// time plus the 100 ms margin, so 2.0 gives 102.0 and 0.9 gives 100.9; REQA stays under its limit
// and REQB at 150 goes over.
CheckReport sample_report() {
    CheckReport report;
    report.port = "/dev/pts/7";
    report.baud = 115200;
    report.seconds = 1.25;
    report.started = "2026-12-24T10:31:16+00:00";
    report.settings = "block 4, key 3C 5A 7E 91 B4 D2, up to 20 round trips a command, latency margin 100 ms";
    report.results = {{"framing", CHECK_PASS, "6 answers"},
                      {"iso4-exchange", CHECK_FAIL, "SW1 SW2 00 00 is no status word: <script>&\"x\""},
                      {"type-b-request", CHECK_SKIP, "no Type B card in the field"}};
    // REQB stopped after 2 of its 3 runs, the most being over the limit.
    report.timing = {{"REQA", 115200, 2.0, 102.0, {1.0, 3.0, 1.5}, 1.5, 3.0, 3},
                     {"REQB", 115200, 0.9, 100.9, {150.0, 160.0}, 150.0, 160.0, 3}};
    report.exchanges = {{"framing", "REQA", {0x02, 0x01, 0x21, 0xDD}, {0x02, 0x03, 0x00, 0x04, 0x00, 0xF8},
                         LINK_ANSWER, 0x00, 0.61}};
    return report;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Returns the values in document order. The attribute name goes into the pattern as a regular
// expression, and a value with a minus sign is not matched.
std::vector<double> numbers_after(const std::string& text, const std::string& attribute) {
    std::vector<double> values;
    std::regex pattern(attribute + "=\"([0-9.]+)\"");
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        values.push_back(std::stod((*it)[1]));
    return values;
}

TEST(CheckHtml, StandsAloneAndEscapesWhatTheModuleSaid) {
    const std::string html = check_html(sample_report());
    // These are the ways a page could pull in or run something else. The first also proves that
    // the script tag in the sample's failure text was escaped.
    for (const char* external : {"<script", "src=", "href=", "url(", "@import", "<link"})
        EXPECT_EQ(html.find(external), std::string::npos) << external;
    // Each namespace declaration holds "http" once, so equal counts mean that no other address
    // occurs in the page.
    EXPECT_EQ(count_of(html, "http"), count_of(html, "xmlns=\"http://www.w3.org/2000/svg\""));
    EXPECT_NE(html.find("&lt;script&gt;&amp;&quot;x&quot;"), std::string::npos);
    EXPECT_NE(html.find("02 03 00 04 00 F8"), std::string::npos);
    EXPECT_EQ(count_of(html, "<svg"), 2u);
    // One circle for each sample taken, 3 + 2, and not for each run asked for, which would make 6.
    EXPECT_EQ(count_of(html, "<circle"), 5u);
    EXPECT_NE(html.find("1 failed"), std::string::npos);
    EXPECT_NE(html.find("2026-12-24T10:31:16+00:00<br>block 4, key 3C 5A 7E 91 B4 D2"), std::string::npos);
}

// The line time sits between the samples above and below it; y grows downwards.
TEST(CheckHtml, ChartsDrawTheLineTimeToTheSamplesScale) {
    const std::string html = check_html(sample_report());
    // Cuts out the first chart, which belongs to REQA, so that REQB's circles do not mix with its
    // own.
    const std::string first = html.substr(html.find("<svg"), html.find("</svg>") - html.find("<svg"));
    // The circles follow the order of the samples: cy[0] is 1 ms, cy[1] is 3 ms and cy[2] is 1.5
    // ms.
    const std::vector<double> cy = numbers_after(first, "cy");
    ASSERT_EQ(cy.size(), 3u);
    const size_t line_at = first.find("class=\"line-time\"");
    ASSERT_NE(line_at, std::string::npos);
    // Steps back from the class attribute to the start of its own tag, so y1 is found on either
    // side of the class and other lines drawn earlier are passed over.
    const std::vector<double> y = numbers_after(first.substr(first.rfind("<line", line_at)), "y1");
    ASSERT_FALSE(y.empty());
    EXPECT_LT(cy[1], y[0]);  // 3 ms, above the 2 ms line
    EXPECT_GT(cy[0], y[0]);  // 1 ms, below it
    EXPECT_GT(cy[0], cy[2]);
    // The slow series is marked over its limit in its caption.
    EXPECT_NE(html.find("REQB at 115200 baud: p50 150 ms, p99 160 ms, line 0.90 ms, over the limit 101 ms, "
                        "2 of 3 round trips"),
              std::string::npos);
    // REQA's 3 ms is under its 102 ms limit and all 3 runs were made, so the caption has neither
    // the limit nor an "of".
    EXPECT_NE(html.find("REQA at 115200 baud: p50 1.50 ms, p99 3.00 ms, line 2.00 ms, 3 round trips"),
              std::string::npos);
}

TEST(CheckJson, ParsesAndCarriesTheTableAndTheTimes) {
    // Malformed JSON makes parse throw, which fails the test.
    const nlohmann::json j = nlohmann::json::parse(check_json(sample_report()));
    EXPECT_EQ(j["baud"], 115200);
    EXPECT_EQ(j["started"], "2026-12-24T10:31:16+00:00");
    EXPECT_EQ(j["settings"], "block 4, key 3C 5A 7E 91 B4 D2, up to 20 round trips a command, latency margin 100 ms");
    EXPECT_EQ(j["failed"], 1);
    EXPECT_EQ(j["skipped"], 1);
    ASSERT_EQ(j["checks"].size(), 3u);
    EXPECT_EQ(j["checks"][1]["name"], "iso4-exchange");
    EXPECT_EQ(j["checks"][1]["result"], "FAIL");
    // Compared after parsing, so the text must come back unchanged, without the HTML entities the
    // page uses.
    EXPECT_EQ(j["checks"][1]["seen"], "SW1 SW2 00 00 is no status word: <script>&\"x\"");
    EXPECT_EQ(j["timing"][0]["samples_ms"].size(), 3u);
    EXPECT_EQ(j["timing"][0]["round_trips"], 3);
    // Counts the samples REQB really has, not the 3 runs asked for.
    EXPECT_EQ(j["timing"][1]["round_trips"], 2);
    EXPECT_DOUBLE_EQ(j["timing"][1]["p50_ms"].get<double>(), 150.0);
    EXPECT_EQ(j["exchanges"][0]["received"], "02 03 00 04 00 F8");
    EXPECT_EQ(j["exchanges"][0]["result"], "answer");
}

TEST(CheckTable, OneLinePerCheckWithWhatWasSeen) {
    FILE* out = tmpfile();
    ASSERT_NE(out, nullptr);
    print_check_table(out, sample_report());
    // The stream was just written to, and has to be repositioned before it can be read.
    rewind(out);
    std::string text;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, out)) text += buffer;
    fclose(out);
    // The leading newline ties the name to the start of a row, and " +" leaves the column widths
    // free to change.
    EXPECT_TRUE(std::regex_search(text, std::regex("\niso4-exchange +FAIL +SW1 SW2 00 00 is no status word")));
    EXPECT_TRUE(std::regex_search(text, std::regex("\ntype-b-request +SKIP +no Type B card in the field")));
    EXPECT_NE(text.find("1 passed, 1 failed, 1 skipped"), std::string::npos);
}

TEST(CheckFiles, AnUnwritablePathIsAnError) {
    // The parent folder is missing, so opening the file fails even for a user whom permissions
    // would not stop.
    EXPECT_EQ(write_check_json("/nonexistent-folder/r.json", sample_report()), -1);
    EXPECT_EQ(write_check_html("/nonexistent-folder/r.html", sample_report()), -1);
}

}  // namespace
