// The window's transcript (vmr410tester --log FILE): while it is open it watches the
// window's ports and writes every byte sent and received, in the command-line tool's form.
#pragma once

#include <string>

#include "host/transcript.h"

extern Transcript window_transcript;

// The FILE of "--log FILE" in a program's command line (FILE may be in double quotes),
// or "" when the option is not there.
std::string log_option(const char* command_line);
// false when the file cannot be written; the window then runs without a transcript.
bool window_log_open(const char* path);
void window_log_close();
