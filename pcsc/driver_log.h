// Lines in pcscd's log. pcscd gives its drivers log_msg; loaded anywhere else (a test
// program), the lines go to standard error.
#pragma once

enum { DRIVER_LOG_DEBUG = 0, DRIVER_LOG_INFO = 1, DRIVER_LOG_ERROR = 2 };  // pcsc-lite's PCSC_LOG_ levels

// What the driver writes besides its errors, which it always writes: a mask from the
// environment variable VMR410_IFD_LOG (a number; default 1, events). pcscd shows the lines
// below its own level only when started with --debug.
enum {
    DRIVER_LOG_EVENTS = 1,    // a card left, another came, a time-out, the line reopened (debug)
    DRIVER_LOG_PERIODIC = 2,  // every presence check pcscd makes, every 400 ms (debug)
};
bool driver_logs(int what);

void driver_log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
