// The POSIX terminal speeds for the baud rates a line can run at.
#pragma once

#include <termios.h>

#include <cstdint>
#include <vector>

struct LineSpeed {
    uint32_t rate;
    speed_t speed;
};

inline constexpr LineSpeed LINE_SPEEDS[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// The entry for a rate, or null when a terminal has no speed for it.
inline const LineSpeed* line_speed(uint32_t rate) {
    for (const LineSpeed& s : LINE_SPEEDS)
        if (s.rate == rate) return &s;
    return nullptr;
}

// The rate of a terminal speed, or 0 when it is none of these.
inline uint32_t speed_rate(speed_t speed) {
    for (const LineSpeed& s : LINE_SPEEDS)
        if (s.speed == speed) return s.rate;
    return 0;
}

// Every rate, slowest first.
inline std::vector<uint32_t> line_speed_rates() {
    std::vector<uint32_t> rates;
    for (const LineSpeed& s : LINE_SPEEDS) rates.push_back(s.rate);
    return rates;
}
