// Field commands typed by the operator (or read from a script or control file): cards
// leave and enter the field while the reader runs.
#pragma once

#include <string>
#include <vector>

#include "sim/card.h"
#include "sim/clock.h"

enum FieldCommandKind { FC_NONE, FC_HELP, FC_LIST, FC_REMOVE, FC_ADD, FC_REENTER, FC_RESET, FC_QUIT };

struct FieldCommand {
    FieldCommandKind kind = FC_NONE;
    int card = 0;  // card number, from 1, for remove, add and reenter
};

// An empty line is FC_NONE. false with a message for anything else not understood.
bool parse_field_command(const std::string& line, size_t card_count, FieldCommand* command,
                         std::string* error);
// Runs the command; returns what to tell the operator ("" for none).
std::string run_field_command(Field& field, const FieldCommand& command);
// The cards, one line each: number, type, UID or PUPI, kind, in the field or not, state.
std::string field_listing(const Field& field);

struct ScriptEvent {
    Micros at_us;  // after start
    FieldCommand command;
};

// A timeline: one "SECONDS COMMAND" per line ("2.5 reenter 1"); # starts a comment.
// Events come back in time order.
bool parse_script(const std::string& text, size_t card_count, std::vector<ScriptEvent>* events,
                  std::string* error);
