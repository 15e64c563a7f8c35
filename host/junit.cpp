/*
 * Builds the whole report in memory as one string. Each suite is walked twice, first for the
 * totals its opening tag needs, then for its cases in order. The overload for a single suite wraps
 * it in a vector and takes the same path.
 */
#include "host/junit.h"

#include <cstdio>

#include "host/escape.h"

static std::string suite_xml(const JunitSuite& suite) {
    int failures = 0, skipped = 0;
    double total = 0;
    for (const ScriptCase& c : suite.cases) {
        // Skipped outranks passed, here and in the branches below: a case with skipped set and
        // passed false adds to skipped, not to failures.
        skipped += c.skipped ? 1 : 0;
        failures += c.passed || c.skipped ? 0 : 1;
        total += c.ms;
    }
    // Only numbers go through this fixed buffer; the name, of any length, is joined outside it.
    char head[200];
    snprintf(head, sizeof head,
             "\" tests=\"%zu\" failures=\"%d\" errors=\"0\" skipped=\"%d\" time=\"%.3f\">\n",
             suite.cases.size(), failures, skipped, suite.seconds >= 0 ? suite.seconds : total / 1000);
    std::string xml = "  <testsuite name=\"" + xml_text(suite.name) + head;
    for (const ScriptCase& c : suite.cases) {
        char time[32];
        snprintf(time, sizeof time, "%.3f", c.ms / 1000);
        xml += "    <testcase classname=\"" + xml_text(suite.name) + "\" name=\"" + xml_text(c.name) +
               "\" time=\"" + time + "\"";
        if (c.skipped)
            xml += ">\n      <skipped message=\"" +
                   (c.skip_why.empty() ? std::string("not run: the run ended before this line") : xml_text(c.skip_why)) +
                   "\"/>\n    </testcase>\n";
        else if (c.passed)
            xml += "/>\n";
        else
            xml += ">\n      <failure message=\"" + xml_text(c.failure) + "\">" + xml_text(c.detail) +
                   "</failure>\n    </testcase>\n";
    }
    return xml + "  </testsuite>\n";
}

std::string junit_xml(const std::vector<JunitSuite>& suites) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    for (const JunitSuite& suite : suites) xml += suite_xml(suite);
    return xml + "</testsuites>\n";
}

std::string junit_xml(const std::string& suite, const std::vector<ScriptCase>& cases) {
    // seconds keeps its default of -1, so the suite's time is the sum of its cases'.
    return junit_xml(std::vector<JunitSuite>{JunitSuite{suite, cases}});
}
