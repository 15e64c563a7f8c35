// The long run of the anti-collision test against a changing field.
#pragma once

#include "bench/e2e/driver.h"

// The working set may grow this much between the first run and the end.
const double SOAK_GROWTH_LIMIT_KIB = 512;

int run_soak(const Arguments& args);
