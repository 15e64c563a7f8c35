// DEVICENAME of a reader.conf entry: the serial device and its line rate, "PATH[:RATE]".
#pragma once

#include <cstdint>
#include <string>

enum : uint32_t { DEFAULT_LINE_RATE = 38400 };

struct DeviceName {
    std::string path;
    uint32_t rate = DEFAULT_LINE_RATE;
};

// Splits text at its last ':' when digits or anything else follows it; the rate must be one
// of the module's six (the tester's rate list). On failure, error says what is wrong with
// which part, in a form that fits one log line.
bool parse_device_name(const char* text, DeviceName* out, std::string* error);
