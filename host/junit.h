// JUnit XML, for the tool and the check. A script's: one test case per line, passed, failed
// with what came instead, or skipped when the run ended before it. The module check's: a
// test suite per module, a test case per check.
#pragma once

#include <string>
#include <vector>

struct ScriptCase {
    std::string name;     // "line 3: reqa => 00 04 00"
    bool passed;
    std::string failure;  // what came instead: "got 01", "got timeout"
    double ms;
    bool skipped;         // not run: the run ended before the line
    std::string detail;   // the answer as printed, for a failed line
    std::string skip_why = "";  // why it was skipped; "" says the run ended before this line
};

struct JunitSuite {
    std::string name;
    std::vector<ScriptCase> cases;
    double seconds = -1;  // the suite's time; -1 for the sum of its cases'
};

// JUnit XML: one test suite named suite, one test case per line.
std::string junit_xml(const std::string& suite, const std::vector<ScriptCase>& cases);
// JUnit XML with the suites in their order.
std::string junit_xml(const std::vector<JunitSuite>& suites);
