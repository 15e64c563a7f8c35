// A control file followed like tail -f: field commands appended to it are read as if
// typed. Tests that cannot reach the simulator's standard input use it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

enum { CONTROL_READ_MAX = 65536 };  // bytes read at one poll, so that a huge append cannot hold up the serial line

struct ControlFile {
    std::string path;
    off_t offset = 0;     // read up to here
    std::string partial;  // a command not yet ended by a line end
    bool more = false;    // the last poll stopped at CONTROL_READ_MAX: poll again at once
};

// Creates the file if missing; commands already in it are not replayed.
bool control_open(ControlFile* control, const std::string& path, std::string* error);
// The commands completed since the last call, from at most CONTROL_READ_MAX more bytes. A file
// that shrank is read again from its start.
std::vector<std::string> control_poll(ControlFile* control);
