// Lines in pcscd's log. pcscd gives its drivers log_msg; loaded anywhere else (a test
// program), the lines go to standard error.
#pragma once

enum { DRIVER_LOG_INFO = 1, DRIVER_LOG_ERROR = 2 };  // pcsc-lite's PCSC_LOG_ levels

void driver_log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
