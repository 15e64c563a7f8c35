/*
 * Turns the system's monotonic time into whole microseconds, rounding down.
 */
#include "sim/clock.h"

#include <time.h>

Micros monotonic_us() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (Micros)t.tv_sec * MICROS_PER_S + t.tv_nsec / 1000;
}
