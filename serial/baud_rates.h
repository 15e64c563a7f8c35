// The rates the tester offers, in the order its rate list shows them (the list is unsorted).
#pragma once

#include <cstdint>

enum { BAUD_CHOICE_COUNT = 6 };
inline constexpr uint32_t BAUD_RATES[BAUD_CHOICE_COUNT] = {115200, 57600, 38400, 19200, 9600, 4800};
inline constexpr const char* BAUD_NAMES[BAUD_CHOICE_COUNT] = {"115200", "57600", "38400",
                                                               "19200",  "9600",  "4800"};

inline bool is_baud_choice(uint32_t baud) {
    for (uint32_t rate : BAUD_RATES)
        if (rate == baud) return true;
    return false;
}
