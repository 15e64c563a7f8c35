// Numbers given on the command line or in a script, read strictly and range-checked: a
// value out of its range is refused, never cast into something else.
#pragma once

#include <cstdint>
#include <string>

#include "sim/clock.h"
#include "sim/pacing.h"

// A whole number, digits only, from min to max.
struct WholeRange {
    uint64_t min, max;
};
// An amount in a unit ("2", "0.25": digits, at most one point; no sign, exponent, inf or
// nan), from min_us to max_us once turned into microseconds (rounded to the microsecond).
struct AmountRange {
    const char* unit;  // "milliseconds", "seconds"
    Micros unit_us;
    Micros min_us, max_us;  // min_us 0: zero allowed; above 0: more than zero needed
};

const WholeRange EVERY_N = {1, 4294967295u};                                   // --corrupt-every ...
const AmountRange DELAY_MS = {"milliseconds", MICROS_PER_MS, 0, 60000 * MICROS_PER_MS};  // --latency, --split
const AmountRange FLOOD_S = {"seconds", MICROS_PER_S, 1, 86400 * MICROS_PER_S};          // --flood
// An adapter's latency timer: FTDI's and its kind's take 1 to 255 ms.
const AmountRange HOLD_MS = {"milliseconds", MICROS_PER_MS, 1, 255 * MICROS_PER_MS};      // --pace latency:MS
const AmountRange SCRIPT_S = {"seconds", MICROS_PER_S, 0, 86400 * MICROS_PER_S};         // a script's times

bool parse_whole(const std::string& text, const WholeRange& range, uint64_t* value);
bool parse_amount(const std::string& text, const AmountRange& range, Micros* value);
// What a value must be, in words: "a whole number, 1 or more, up to 4294967295",
// "milliseconds, a number from 0 to 60000".
std::string accepted(const WholeRange& range);
std::string accepted(const AmountRange& range);

// --pace: "line", "none", "latency" (DEFAULT_HOLD_US) or "latency:MS" (HOLD_MS). False with
// what is accepted, in words, in *error.
bool parse_pace(const std::string& text, Pace* pace, Micros* hold_us, std::string* error);
