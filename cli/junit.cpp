/*
 * Builds the whole report in memory as one string. A first pass totals the cases, because the
 * suite's opening tag carries the counts, and a second writes each case in order. Times come in as
 * milliseconds and go out as seconds: 1500 becomes 1.500.
 */
#include "cli/junit.h"

#include <cstdio>

#include "host/escape.h"

std::string junit_xml(const std::string& suite, const std::vector<ScriptCase>& cases) {
    int failures = 0, skipped = 0;
    double total = 0;
    for (const ScriptCase& c : cases) {
        skipped += c.skipped ? 1 : 0;
        // Skipped wins over passed, here and in the loop below, so a case that did not run counts
        // once, as skipped, and not as a failure too.
        failures += c.passed || c.skipped ? 0 : 1;
        total += c.ms;
    }
    char head[200];
    snprintf(head, sizeof head,
             "\" tests=\"%zu\" failures=\"%d\" errors=\"0\" skipped=\"%d\" time=\"%.3f\">\n",
             cases.size(), failures, skipped, total / 1000);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n"
                      "  <testsuite name=\"" + xml_text(suite) + head;
    for (const ScriptCase& c : cases) {
        char time[32];
        snprintf(time, sizeof time, "%.3f", c.ms / 1000);
        xml += "    <testcase classname=\"" + xml_text(suite) + "\" name=\"" + xml_text(c.name) +
               "\" time=\"" + time + "\"";
        if (c.skipped)
            xml += ">\n      <skipped message=\"not run: the run ended before this line\"/>\n    </testcase>\n";
        else if (c.passed)
            xml += "/>\n";
        else
            xml += ">\n      <failure message=\"" + xml_text(c.failure) + "\">" + xml_text(c.detail) +
                   "</failure>\n    </testcase>\n";
    }
    return xml + "  </testsuite>\n</testsuites>\n";
}
