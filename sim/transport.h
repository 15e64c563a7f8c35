// The simulator's end of the serial line: a pseudo-terminal (the default) or a real
// serial device, both raw, 8 data bits, no parity, one stop bit, no flow control.
#pragma once

#include <string>

struct SerialLine {
    int fd = -1;
    int slave_fd = -1;  // the pty's slave held open, so the master never sees a hang-up
    std::string path;   // what the host opens
    std::string link;   // a symbolic link made to path, removed at close
};

bool open_pty_line(SerialLine* serial, std::string* error);
bool open_device_line(SerialLine* serial, const std::string& device, unsigned baud, std::string* error);
// Makes link_path a symbolic link to the line's path, replacing an older link there.
bool make_link(SerialLine* serial, const std::string& link_path, std::string* error);
void close_line(SerialLine* serial);
bool baud_supported(unsigned baud);
// The rates known here, in words: "1200, 2400, ..., 230400".
std::string supported_bauds();
// The output rate now set on the line (for a pty, what the host set on its end), or 0
// when it is not one of the rates known here.
unsigned line_rate(const SerialLine& serial);
