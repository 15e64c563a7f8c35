#include "pcsc/driver_log.h"

#include <cstdarg>
#include <cstdio>

// pcscd's own, resolved when pcscd loads the driver; null elsewhere.
extern "C" void log_msg(const int priority, const char* fmt, ...) __attribute__((weak));

void driver_log(int priority, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (log_msg != nullptr) log_msg(priority, "vmr410: %s", line);
    else fprintf(stderr, "vmr410: %s\n", line);
}
