// DEVICENAME of a reader.conf entry: the serial device and its line rate, "PATH[:RATE]", or
// a network port, "rfc2217://HOST:PORT[?baud=RATE]" or "socket://HOST:PORT".
#pragma once

#include <cstdint>
#include <string>

enum : uint32_t { DEFAULT_LINE_RATE = 38400 };

struct DeviceName {
    std::string path;  // what link_open takes: a device path or the network address as given
    uint32_t rate = DEFAULT_LINE_RATE;
    bool rate_given = false;  // a device path's ":RATE" was read as its rate
};

// A device path takes the part after its last ':' as the rate only when that part is one of
// the module's six rates (4800 to 115200), so that udev's names with colons are paths; a
// path that itself ends in ":9600" is given with its rate after it, "PATH:9600:38400". A
// network address takes ?baud=RATE; in reader.conf such an address goes in double quotes
// (pcscd takes '?', '[' and ']' only there, and passes the quotes on), which are taken off
// here. On failure, error says what is wrong with which part,
// in a form that fits one log line; the whole name is read, never cut.
bool parse_device_name(const char* text, DeviceName* out, std::string* error);
