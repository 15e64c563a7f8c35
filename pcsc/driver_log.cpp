#include "pcsc/driver_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// pcscd's own, resolved when pcscd loads the driver; null elsewhere.
extern "C" void log_msg(const int priority, const char* fmt, ...) __attribute__((weak));

bool driver_logs(int what) {
    // Read once: pcscd's threads all ask, and the environment does not change under it.
    static const int mask = [] {
        const char* text = getenv("VMR410_IFD_LOG");
        if (text == nullptr || *text == '\0') return (int)DRIVER_LOG_EVENTS;
        char* end = nullptr;
        const long value = strtol(text, &end, 0);
        return *end == '\0' && value >= 0 ? (int)value : (int)DRIVER_LOG_EVENTS;
    }();
    return (mask & what) != 0;
}

void driver_log(int priority, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (log_msg != nullptr) log_msg(priority, "vmr410: %s", line);
    else fprintf(stderr, "vmr410: %s\n", line);
}
