// The tool's commands: the fifteen of the window's buttons, the composite ones, and how
// each turns its arguments (and what earlier answers of the run left) into command data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/session.h"
#include "reader/command_set.h"

enum CommandKind {
    KIND_READER,    // one frame out, one answer back
    KIND_ANTICOLL,  // the anti-collision cycle
    KIND_DUMP,      // a whole MIFARE Classic card, of the size its SAK says
    KIND_KEYS,      // each sector's key from a list
    KIND_RESTORE,   // a dump file written back to the card
    KIND_SCRIPT,    // command lines from a file
    KIND_CHECK,     // the module check
};

struct CliCommand {
    const char* name;  // as typed, lower case (any case is taken)
    CommandKind kind;
    uint8_t code;      // KIND_READER only
    int min_args;
    int max_args;      // -1: any number (the composites take options)
    const char* usage;
    const char* example;
};

extern const CliCommand CLI_COMMANDS[];
extern const int CLI_COMMAND_COUNT;

const CliCommand* find_cli_command(const std::string& name);

// The window's start key (the key field's start value).
extern const char* const START_KEY_TEXT;

// The command data for a reader command with these arguments, exactly as the window
// builds it from the same field texts. False with a message naming the bad argument.
bool build_command_data(const CliCommand& command, const std::vector<std::string>& args,
                        const Carried& carried, CommandData* data, std::string* error);

// Checks the arguments of any command (the composites' options too) without sending
// anything; the same messages as build_command_data.
bool check_arguments(const CliCommand& command, const std::vector<std::string>& args,
                     std::string* error);

// Argument readers, each false with a message naming what it read.
bool parse_block(const std::string& text, uint8_t* block, std::string* error);
// Hex as the window's fields take it (spaces between pairs optional), but only hex digits
// and spaces, two to a byte (an odd count is refused); want is the exact count, or -1 for
// up to max bytes (neither above MAX_COMMAND_DATA).
bool parse_hex_arg(const char* what, const std::string& text, int want, int max,
                   std::vector<uint8_t>* bytes, std::string* error);
bool parse_count(const char* what, const std::string& text, long low, long high, long* value,
                 std::string* error);
bool parse_seconds(const std::string& text, double* seconds, std::string* error);

// The composites' options.
struct AnticollOptions {
    double seconds = 1;  // how long the cycle runs (with --count: the most it may run)
    long count = 0;      // stop after this many finds; 0: run for seconds
};
struct DumpOptions {
    std::string key = START_KEY_TEXT;  // as text, for the command data builder
    std::string keys_file;             // --keys: the keys to try, "" for key alone
    int sectors = 0;                   // 0: every sector the card's layout has
    std::string out;                   // --out FILE: the dump file, its form by its extension
    bool force = false;                // --force: an existing --out file is overwritten
};
struct KeysOptions {
    std::string keys_file;
    int sectors = 0;
};
struct RestoreOptions {
    std::string file;
    std::string key = START_KEY_TEXT;
    bool key_given = false;
    std::string keys_file;
    bool trailers = false;  // --trailers: the sector trailers too, by the trailer rule
    bool force = false;     // --force: another layout or UID, and any trailer
};
struct ScriptOptions {
    std::string file;   // "-" for standard input
    std::string junit;  // "" for none
};
bool parse_anticoll_options(const std::vector<std::string>& args, AnticollOptions* options,
                            std::string* error);
bool parse_dump_options(const std::vector<std::string>& args, DumpOptions* options,
                        std::string* error);
bool parse_script_options(const std::vector<std::string>& args, ScriptOptions* options,
                          std::string* error);
bool parse_keys_options(const std::vector<std::string>& args, KeysOptions* options, std::string* error);
bool parse_restore_options(const std::vector<std::string>& args, RestoreOptions* options, std::string* error);
