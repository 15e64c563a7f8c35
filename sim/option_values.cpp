/*
 * Turns option and script text into range-checked numbers, and words the accepted ranges for error
 * messages. Both number parsers read whole digits through read_digits, and parse_pace builds on
 * parse_amount and accepted. A refused text returns false and leaves the caller's value as it was.
 */
#include "sim/option_values.h"

#include <cctype>

// Digits only, at most 18 of them (beyond that no range here reaches).
static bool read_digits(const std::string& text, size_t from, size_t to, uint64_t* value) {
    // Eighteen digits stay below 10^18, so n cannot overflow 64 bits; an empty span is refused
    // here too.
    if (to <= from || to - from > 18) return false;
    uint64_t n = 0;
    for (size_t i = from; i < to; ++i) {
        if (!isdigit((unsigned char)text[i])) return false;
        n = n * 10 + (uint64_t)(text[i] - '0');
    }
    *value = n;
    return true;
}

bool parse_whole(const std::string& text, const WholeRange& range, uint64_t* value) {
    uint64_t n;
    if (!read_digits(text, 0, text.size(), &n) || n < range.min || n > range.max) return false;
    *value = n;
    return true;
}

bool parse_amount(const std::string& text, const AmountRange& range, Micros* value) {
    size_t point = text.find('.');
    uint64_t whole = 0, fraction = 0;
    size_t end = point == std::string::npos ? text.size() : point;
    // "5", "5.", ".5" and "5.25" are numbers; "." is not.
    bool has_whole = end > 0, has_fraction = point != std::string::npos && point + 1 < text.size();
    if (!has_whole && !has_fraction) return false;
    if (has_whole && !read_digits(text, 0, end, &whole)) return false;
    // Checked before multiplying, so that the product cannot overflow: 60001 under DELAY_MS stops
    // here.
    if (whole > (uint64_t)(range.max_us / range.unit_us)) return false;
    Micros us = (Micros)whole * range.unit_us;
    if (has_fraction) {
        // Digits past the twelfth are checked but too small to count.
        uint64_t scale = 1;
        for (size_t i = point + 1; i < text.size(); ++i) {
            if (!isdigit((unsigned char)text[i])) return false;
            if (scale < 1000000000000u) {
                fraction = fraction * 10 + (uint64_t)(text[i] - '0');
                scale *= 10;
            }
        }
        // Half of scale rounds to the nearest microsecond: "0.0005" ms gives fraction 5 and scale
        // 10000, so (5 * 1000 + 5000) / 10000 = 1.
        us += (Micros)((fraction * (uint64_t)range.unit_us + scale / 2) / scale);
    }
    // The fraction can still pass the top ("60000.5" ms), and a tiny amount can round to 0, below
    // a min_us of 1.
    if (us < range.min_us || us > range.max_us) return false;
    *value = us;
    return true;
}

std::string accepted(const WholeRange& range) {
    return "a whole number, " + std::to_string(range.min) + " or more, up to " + std::to_string(range.max);
}

std::string accepted(const AmountRange& range) {
    std::string top = std::to_string(range.max_us / range.unit_us);
    if (range.min_us > 0) return std::string(range.unit) + ", a number more than 0, up to " + top;
    return std::string(range.unit) + ", a number from 0 to " + top;
}

bool parse_pace(const std::string& text, Pace* pace, Micros* hold_us, std::string* error) {
    const std::string latency = "latency";
    // Neither pace has a hold, so *hold_us keeps its value.
    if (text == "line" || text == "none") {
        *pace = text == "line" ? PACE_LINE : PACE_NONE;
        return true;
    }
    if (text == latency) {
        *pace = PACE_LATENCY;
        *hold_us = DEFAULT_HOLD_US;
        return true;
    }
    // The colon is part of the match: "latency5" gets the general error, while "latency:" hands
    // parse_amount an empty text, which it refuses.
    if (text.compare(0, latency.size() + 1, latency + ":") == 0) {
        if (parse_amount(text.substr(latency.size() + 1), HOLD_MS, hold_us)) {
            *pace = PACE_LATENCY;
            return true;
        }
        *error = "latency:MS takes " + accepted(HOLD_MS) + "; not '" + text + "'";
        return false;
    }
    *error = "line, none, latency or latency:MS; not '" + text + "'";
    return false;
}
