// The tool's messages on standard error: "vmr410: " and the message, its control bytes
// escaped (host/escape.h shown_text).
#pragma once

#include <cstdio>
#include <string>

void print_error(FILE* err, const std::string& message);
