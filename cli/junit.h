// The JUnit file of a script: one test case per line, passed, failed with what came instead,
// or skipped when the run ended before it.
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
};

// JUnit XML: one test suite named suite, one test case per line.
std::string junit_xml(const std::string& suite, const std::vector<ScriptCase>& cases);
