// The window's transcript (vmr410tester --log FILE): while a file is open, the command
// sender and the receive poll write every frame to it, in the command-line tool's form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "reader/reader_protocol.h"

struct LineLog {
    FILE* file;         // null: no transcript, and nothing changes
    double start_ms;    // the time origin, when the file was opened
    uint8_t last_code;  // the last command sent: its answer's meaning
};
extern LineLog line_log;

// The FILE of "--log FILE" in a program's command line (FILE may be in double quotes),
// or "" when the option is not there.
std::string log_option(const char* command_line);
bool line_log_open(const char* path);
void line_log_close();

// The hooks of the sender and the receive poll.
void line_log_sent(const uint8_t* frame, uint32_t n);
void line_log_idle_tick(FrameParser& parser);
void line_log_feed(FrameParser& parser, const uint8_t* bytes, uint32_t n, void* context,
                   const FrameHandler& handler);
