// The timed runs of scripts/bench: what the operator waits for, how fast the
// anti-collision test goes, what waiting costs, and the window under a flood.
#pragma once

#include "bench/e2e/driver.h"

int run_latency(const Arguments& args);
int run_anticollision_rate(const Arguments& args);
int run_idle(const Arguments& args);
int run_flood(const Arguments& args);
