// The simulator on the far end of COM1, run by the test wrapper (with_sim.sh): starting
// it with a test's options, killing it, typing field commands, reading its transcript.
#pragma once

#include <string>
#include <vector>

#include "tests/win32_support/win32_support.h"

// (Re)starts the simulator with these options (besides its link, control and trace
// files) and returns once it serves COM1; false with the reason in *error.
bool restart_sim(const std::string& options, std::string* error);
// Kills the simulator (SIGKILL, as a crash would) and removes its link: COM1 is absent.
bool kill_sim(std::string* error);
// Appends field commands ("reenter 2", "reset"; several lines at once are acted on
// together) for the running simulator.
bool sim_field_command(const std::string& commands);
// What the simulator has printed so far (its replies to field commands among it).
std::string sim_output();

// One line of the transcript: a command (PC->RD) or an answer (RD->PC), its bytes and
// the simulator's decoding of them.
struct TraceLine {
    double at_s;  // seconds since the simulator started
    bool command;
    Bytes bytes;
    std::string decoding;
};
std::vector<TraceLine> read_trace();
std::vector<Bytes> commands_in(const std::vector<TraceLine>& trace);
// How many commands with this code are in the transcript.
int count_commands(const std::vector<TraceLine>& trace, uint8_t code);

std::string hex_of(const Bytes& bytes);  // "02 01 21 DD"
Bytes bytes_of(const std::string& hex);  // the other way
