// Time in the simulator: integer microseconds everywhere, on the monotonic clock.
#pragma once

#include <cstdint>

typedef int64_t Micros;

const Micros MICROS_PER_MS = 1000;
const Micros MICROS_PER_S = 1000000;

Micros monotonic_us();
