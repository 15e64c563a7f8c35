// The tool's outputs around a run: the --log transcript's file, the scripts' JUnit files
// and standard output. Opened (and checked) before anything is sent, closed and checked at
// the end; a failure is said once, with the output and why.
#pragma once

#include <string>
#include <vector>

#include "cli/session.h"
#include "host/transcript.h"

struct ToolLog {
    std::string path;  // "" for none
    TranscriptFile log;
};

// Opens --log FILE before anything is sent. false with "--log FILE: why" in error.
bool tool_log_open(ToolLog& log, const std::string& path, std::string* error);
// Once the port is open: the transcript watches the session's link from now.
void tool_log_start(ToolLog& log, Session& session);
// The run did not start: files made for it go again, existing ones keep what they held.
void abandon_outputs(ToolLog& log, std::vector<Script>& scripts);
// After the run: closes the transcript and standard output, and leaves the JUnit files of
// scripts that never ran as they were. The run's status, or EXIT_OUTPUT when an output failed.
int finish_outputs(Session& session, ToolLog& log, std::vector<Script>& scripts, int status);
