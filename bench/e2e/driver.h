// The operator's side, on a thread of its own: the window thread runs the main dialog's
// modal loop exactly as the program does, and this thread presses its buttons with
// messages, types field commands into the simulator's control file and keeps the score.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The program's command line after the mode: "--control PATH", "--cards LIST" and so on.
struct Arguments {
    std::string control;  // the simulator's control file (a Windows path)
    std::string cards;    // the deck as "1:A:A4 3B 1C 72,2:A:...,4:B:..." (from the sim's list)
    std::string sim_log;  // the simulator's standard error, where it reports the flood's end
    double minutes = 2;
    double seconds = 30;
    unsigned seed = 1;
    int baud_index = 0;  // in the window's rate list: 0 is 115200
    int presses = 200;
};

// A card of the deck as the simulator's list shows it.
struct ListedCard {
    int number;  // the simulator's card number
    bool type_a;
    std::string uid;  // as the window lists it: "A4 3B 1C 72 "
};
std::vector<ListedCard> parse_cards(const std::string& text);

// A figure for scripts/bench: "figure NAME VALUE UNIT".
void figure(const char* name, double value, const char* unit);
// Says why, and counts a failure; the program's exit status is the count.
void fail(const char* format, ...);
int failures();
void say(const char* format, ...);

// Waits for the main window, then drives it; every wait is bounded.
HWND wait_main_window();
HWND main_window_now();
bool connect_at(int baud_index);
void disconnect();
// Opens the test window with its button (the press returns only when it closes).
HWND open_anticollision_test();
void close_anticollision_test();
void exit_program();

std::vector<std::string> listed_uids();

// Appends lines to the simulator's control file in one write.
bool field_commands(const std::string& path, const std::string& lines);

struct Memory {
    double working_set_kib;
    double pagefile_kib;
};
Memory memory_now();
// CPU time of this process so far, user plus kernel, in seconds.
double cpu_seconds();

double percentile(std::vector<double> values, double p);
