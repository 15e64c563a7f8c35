// The simulator's end of the serial line: a pseudo-terminal (the default) or a real
// serial device, both raw, 8 data bits, no parity, one stop bit, no flow control.
#pragma once

#include <string>

struct Line {
    int fd = -1;
    int slave_fd = -1;  // the pty's slave held open, so the master never sees a hang-up
    std::string path;   // what the host opens
    std::string link;   // a symbolic link made to path, removed at close
};

bool open_pty_line(Line* line, std::string* error);
bool open_device_line(Line* line, const std::string& device, unsigned baud, std::string* error);
// Makes link_path a symbolic link to the line's path, replacing an older link there.
bool make_link(Line* line, const std::string& link_path, std::string* error);
void close_line(Line* line);
bool baud_supported(unsigned baud);
// The output rate now set on the line (for a pty, what the host set on its end), or 0
// when it is not one of the rates known here.
unsigned line_rate(const Line& line);
