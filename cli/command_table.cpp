#include "cli/command_table.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "classic/dump_file.h"
#include "classic/layout.h"
#include "cli/restore_plan.h"
#include "hextext/hex_text.h"
#include "host/session.h"

// Six bytes, the length a KEY argument must have. auth, readcard and dump use it when no key is
// given.
const char* const START_KEY_TEXT = "3C 5A 7E 91 B4 D2";

const CliCommand CLI_COMMANDS[] = {
    {"reqa", KIND_READER, CMD_REQA, 0, 0, "reqa", "vmr410 reqa"},
    {"wupa", KIND_READER, CMD_WUPA, 0, 0, "wupa", "vmr410 wupa"},
    {"select", KIND_READER, CMD_SELECT, 0, 0, "select", "vmr410 reqa select"},
    {"hlta", KIND_READER, CMD_HLTA, 0, 0, "hlta", "vmr410 reqa select hlta"},
    {"rats", KIND_READER, CMD_RATS, 0, 0, "rats", "vmr410 reqa select rats"},
    {"deselect", KIND_READER, CMD_DESELECT, 0, 0, "deselect", "vmr410 reqa select rats deselect"},
    {"auth", KIND_READER, CMD_MF_AUTH, 1, 3, "auth BLOCK [KEY [UID]]",
     "vmr410 reqa select auth 4 3C5A7E91B4D2"},
    {"read", KIND_READER, CMD_MF_READ, 1, 1, "read BLOCK", "vmr410 reqa select auth 4 read 4"},
    {"write", KIND_READER, CMD_MF_WRITE, 2, 3, "write BLOCK DATA [--force]",
     "vmr410 reqa select auth 4 write 4 00112233445566778899AABBCCDDEEFF"},
    {"readcard", KIND_READER, CMD_REQ_SEL_AUTH_READ, 1, 2, "readcard BLOCK [KEY]",
     "vmr410 readcard 1"},
    {"exchange", KIND_READER, CMD_EXCHANGE, 1, 1, "exchange APDU",
     "vmr410 reqa select rats exchange 00A404000E315041592E5359532E4444463031"},
    {"reqb", KIND_READER, CMD_REQB, 0, 0, "reqb", "vmr410 reqb"},
    {"wupb", KIND_READER, CMD_WUPB, 0, 0, "wupb", "vmr410 wupb"},
    {"attrib", KIND_READER, CMD_ATTRIB, 0, 2, "attrib [PUPI [ISO4]]", "vmr410 reqb attrib"},
    {"hltb", KIND_READER, CMD_HLTB, 0, 1, "hltb [PUPI]", "vmr410 reqb hltb"},
    {"anticoll", KIND_ANTICOLL, 0, 0, -1, "anticoll [--seconds S | --count N]",
     "vmr410 anticoll --seconds 2"},
    {"dump", KIND_DUMP, 0, 0, -1, "dump [--key KEY | --keys FILE] [--sectors N] [--out FILE [--force]]",
     "vmr410 dump --keys keys.txt --out card.mfd"},
    {"keys", KIND_KEYS, 0, 2, -1, "keys --keys FILE [--sectors N]", "vmr410 keys --keys keys.txt"},
    {"restore", KIND_RESTORE, 0, 1, -1, "restore FILE [--trailers] [--key KEY | --keys FILE] [--force]",
     "vmr410 restore card.json"},
    {"script", KIND_SCRIPT, 0, 1, -1, "script FILE|- [--junit FILE]",
     "vmr410 script session.txt --junit results.xml"},
    {"check", KIND_CHECK, 0, 0, -1, "check", "vmr410 check"},
};
const int CLI_COMMAND_COUNT = sizeof CLI_COMMANDS / sizeof CLI_COMMANDS[0];

// Only the typed word is lowered, so a table name must be in lower case to be found. The pointer
// leads into the constant table, so a CommandLine can keep it.
const CliCommand* find_cli_command(const std::string& name) {
    std::string lower;
    for (char c : name) lower += (char)tolower((unsigned char)c);
    for (const CliCommand& command : CLI_COMMANDS)
        if (lower == command.name) return &command;
    return nullptr;
}

static bool fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

bool parse_block(const std::string& text, uint8_t* block, std::string* error) {
    // At least one character must follow the prefix: "0x10" gives 16, while a bare "0x" is read as
    // decimal and refused for its 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    bool ok = !digits.empty();
    for (char c : digits) ok = ok && (hex ? isxdigit((unsigned char)c) : isdigit((unsigned char)c));
    if (!ok) return fail(error, "BLOCK '" + text + "' is not a number (decimal, or hex with 0x)");
    // More than six digits become 256, just out of range, so strtol never meets a number too big
    // for long; six hex digits reach at most 16777215. The base is explicit, so "010" is 10, not
    // octal 8.
    const long value = digits.size() > 6 ? 256 : strtol(digits.c_str(), nullptr, hex ? 16 : 10);
    if (value > 255) return fail(error, "BLOCK " + text + " is out of range (0 to 255)");
    *block = (uint8_t)value;
    return true;
}

bool parse_hex_arg(const char* what, const std::string& text, int want, int max,
                   std::vector<uint8_t>* bytes, std::string* error) {
    for (char c : text)
        if (c != ' ' && !isxdigit((unsigned char)c))
            return fail(error, std::string(what) + " '" + text + "' is not hex");
    // The digits are read in pairs, as the window's field reader does; a lone digit would
    // shift every byte after it, so a command line must give whole bytes. The count is
    // checked first, so what the reader reads stays well inside its buffer.
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    char size[64];
    if (digits.size() % 2 != 0) {
        snprintf(size, sizeof size, " has an odd number of hex digits (%zu)", digits.size());
        return fail(error, std::string(what) + " '" + text + "'" + size + ": each byte is two");
    }
    uint32_t count = (uint32_t)(digits.size() / 2);
    if (want >= 0 && (int)count != want) {
        snprintf(size, sizeof size, " is %u byte%s, not %d", count, count == 1 ? "" : "s", want);
        return fail(error, std::string(what) + " '" + text + "'" + size);
    }
    if (want < 0 && (int)count > max) {
        snprintf(size, sizeof size, " is %u bytes, over %d", count, max);
        return fail(error, std::string(what) + size);
    }
    uint8_t out[FIELD_BYTES_MAX];
    hex_text_bytes(digits.c_str(), out, &count);
    bytes->assign(out, out + count);
    return true;
}

bool parse_count(const char* what, const std::string& text, long low, long high, long* value,
                 std::string* error) {
    char* end = nullptr;
    const long n = strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it can't use, so *end catches "5x"; an empty text needs
    // its own test because *end is 0 there too. A number too big for long is clamped to the limit
    // of long, which is outside the ranges the option parsers below ask for.
    if (text.empty() || *end != 0 || n < low || n > high)
        return fail(error, std::string(what) + " '" + text + "' is not a whole number from " +
                               std::to_string(low) + " to " + std::to_string(high));
    *value = n;
    return true;
}

bool parse_seconds(const std::string& text, double* seconds, std::string* error) {
    char* end = nullptr;
    const double s = strtod(text.c_str(), &end);
    // Written as !(s > 0) so that "nan", which strtod accepts, is refused too: s <= 0 would be
    // false for it. Infinity is caught by the upper limit of 86400 seconds, which is 24 hours.
    if (text.empty() || *end != 0 || !(s > 0) || s > 86400)
        return fail(error, "--seconds '" + text + "' is not a time in seconds above 0");
    *seconds = s;
    return true;
}

// Going through a number first gives "4" and "0x04" the same field text.
static std::string block_text(uint8_t block) { return format_hex_byte(block).text; }

bool build_command_data(const CliCommand& command, const std::vector<std::string>& args,
                        const Carried& carried, CommandData* data, std::string* error) {
    *data = CommandData{};
    if (command.kind != KIND_READER) return check_arguments(command, args, error);
    const int n = (int)args.size();
    if (n < command.min_args || n > command.max_args)
        return fail(error, std::string(n < command.min_args ? "too few" : "too many") +
                               " arguments: " + command.usage);
    std::vector<uint8_t> bytes;
    uint8_t block = 0;
    // The arguments in order, each replacing what the window's field would hold.
    auto hex_field = [&](const char* what, int i, int want, std::string* field) {
        if (i >= n) return true;
        if (!parse_hex_arg(what, args[i], want, want, &bytes, error)) return false;
        *field = field_text(bytes);
        return true;
    };
    switch (command.code) {
    case CMD_MF_AUTH: {
        std::string key = START_KEY_TEXT, uid = carried.uid;
        if (!parse_block(args[0], &block, error) || !hex_field("KEY", 1, 6, &key) ||
            !hex_field("UID", 2, 4, &uid))
            return false;
        *data = mf_auth_data(block_text(block).c_str(), key.c_str(), uid.c_str());
        break;
    }
    case CMD_MF_READ:
        if (!parse_block(args[0], &block, error)) return false;
        *data = mf_read_data(block_text(block).c_str());
        break;
    case CMD_MF_WRITE: {
        std::string write_data;
        if (!parse_block(args[0], &block, error) || !hex_field("DATA", 1, 16, &write_data))
            return false;
        if (n == 3 && args[2] != "--force")
            return fail(error, "unexpected '" + args[2] + "' (write BLOCK DATA [--force])");
        // A trailer that does not check, or that fixes its sector's keys or access bits,
        // cannot be undone: it is written only when asked for.
        const std::string refusal = classic_is_trailer(block) ? trailer_write_refusal(bytes.data(), n == 3) : "";
        if (!refusal.empty())
            return fail(error, "block " + std::to_string(block) + " is a sector trailer and DATA " + refusal +
                                   "; --force writes it anyway");
        *data = mf_write_data(block_text(block).c_str(), write_data.c_str());
        break;
    }
    case CMD_REQ_SEL_AUTH_READ: {
        std::string key = START_KEY_TEXT;
        if (!parse_block(args[0], &block, error) || !hex_field("KEY", 1, 6, &key)) return false;
        *data = req_sel_auth_read_data(block_text(block).c_str(), key.c_str());
        break;
    }
    case CMD_EXCHANGE:
        if (!parse_hex_arg("APDU", args[0], -1, MAX_COMMAND_DATA, &bytes, error)) return false;
        exchange_data(field_text(bytes).c_str(), data);
        break;
    case CMD_ATTRIB: {
        std::string pupi = carried.pupi, iso4 = carried.b_iso4;
        if (!hex_field("PUPI", 0, 4, &pupi) || !hex_field("ISO4", 1, 1, &iso4)) return false;
        *data = attrib_data(pupi.c_str(), iso4.c_str());
        break;
    }
    case CMD_HLTB: {
        std::string pupi = carried.pupi;
        if (!hex_field("PUPI", 0, 4, &pupi)) return false;
        *data = hltb_data(pupi.c_str());
        break;
    }
    default: break;  // no data
    }
    return true;
}

bool parse_anticoll_options(const std::vector<std::string>& args, AnticollOptions* options,
                            std::string* error) {
    // The default of 1 second looks the same as a typed "--seconds 1", so a flag tells them apart:
    // "--count 5" alone may run 10 seconds, "--count 5 --seconds 1" only 1.
    bool seconds_given = false;
    // Options come as pairs of name and value in any order, and a repeated one overwrites the
    // earlier value. Values are stored at once, so options may be partly changed when the result
    // is false.
    for (size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return fail(error, "'" + args[i] + "' wants a value (--seconds S or --count N)");
        if (args[i] == "--seconds") {
            if (!parse_seconds(args[i + 1], &options->seconds, error)) return false;
            seconds_given = true;
        } else if (args[i] == "--count") {
            if (!parse_count("--count", args[i + 1], 1, 1000000, &options->count, error)) return false;
        } else {
            return fail(error, "unknown option '" + args[i] + "' (--seconds S or --count N)");
        }
    }
    // A count alone still ends: a field without cards must not hold a script for ever.
    if (options->count > 0 && !seconds_given) options->seconds = 10;
    return true;
}

// Whether a file name's extension names a dump form (the forms are classic/dump_file.h's).
static int classic_dump_format_of_name(const std::string& name) { return classic_dump_format_of(name); }

// The options the MIFARE Classic commands share; false with a message for one that is
// not one of allowed.
struct ClassicOption {
    bool key_given = false, keys_given = false, force = false, trailers = false;
    std::string key, keys_file, out;
    int sectors = 0;
    std::vector<std::string> words;  // arguments that are no option
};
static bool parse_classic_options(const std::vector<std::string>& args, const std::string& allowed,
                                  const char* usage, ClassicOption* o, std::string* error) {
    auto takes = [&](const std::string& name) { return allowed.find(" " + name + " ") != std::string::npos; };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.compare(0, 2, "--") != 0) {
            o->words.push_back(a);
            continue;
        }
        if (!takes(a)) return fail(error, "unknown option '" + a + "' (" + usage + ")");
        if (a == "--force" || a == "--trailers") {
            (a == "--force" ? o->force : o->trailers) = true;
            continue;
        }
        if (i + 1 >= args.size()) return fail(error, "'" + a + "' wants a value (" + usage + ")");
        const std::string& value = args[++i];
        if (a == "--key") {
            std::vector<uint8_t> key;
            if (!parse_hex_arg("KEY", value, 6, 6, &key, error)) return false;
            o->key = field_text(key);
            o->key_given = true;
        } else if (a == "--sectors") {
            long n = 0;
            if (!parse_count("--sectors", value, 1, CLASSIC_MAX_SECTORS, &n, error)) return false;
            o->sectors = (int)n;
        } else if (a == "--keys") {
            if (value.empty()) return fail(error, "--keys wants a FILE");
            o->keys_file = value;
            o->keys_given = true;
        } else if (a == "--out") {
            if (classic_dump_format_of_name(value) == 0)
                return fail(error, "--out '" + value + "' names no dump form: end it in .mfd, .bin, .eml or .json");
            o->out = value;
        }
    }
    if (o->key_given && o->keys_given) return fail(error, "--key and --keys: give one key or a list, not both");
    return true;
}

bool parse_dump_options(const std::vector<std::string>& args, DumpOptions* options,
                        std::string* error) {
    ClassicOption o;
    const char* usage = "dump [--key KEY | --keys FILE] [--sectors N] [--out FILE [--force]]";
    if (!parse_classic_options(args, " --key --keys --sectors --out --force ", usage, &o, error)) return false;
    if (!o.words.empty()) return fail(error, "unexpected '" + o.words[0] + "' (" + usage + ")");
    if (o.force && o.out.empty()) return fail(error, "--force without --out: it lets --out overwrite a file");
    if (o.key_given) options->key = o.key;
    options->keys_file = o.keys_file;
    options->sectors = o.sectors;
    options->out = o.out;
    options->force = o.force;
    return true;
}

bool parse_keys_options(const std::vector<std::string>& args, KeysOptions* options, std::string* error) {
    ClassicOption o;
    const char* usage = "keys --keys FILE [--sectors N]";
    if (!parse_classic_options(args, " --keys --sectors ", usage, &o, error)) return false;
    if (!o.words.empty()) return fail(error, "unexpected '" + o.words[0] + "' (" + usage + ")");
    if (!o.keys_given) return fail(error, "keys wants --keys FILE, the list of keys to try");
    options->keys_file = o.keys_file;
    options->sectors = o.sectors;
    return true;
}

bool parse_restore_options(const std::vector<std::string>& args, RestoreOptions* options, std::string* error) {
    ClassicOption o;
    const char* usage = "restore FILE [--trailers] [--key KEY | --keys FILE] [--force]";
    if (!parse_classic_options(args, " --trailers --key --keys --force ", usage, &o, error)) return false;
    if (o.words.size() != 1)
        return fail(error, o.words.empty() ? std::string("restore wants the dump FILE (.mfd, .bin, .eml or .json)")
                                           : "unexpected '" + o.words[1] + "' (" + usage + ")");
    if (classic_dump_format_of_name(o.words[0]) == 0)
        return fail(error, "'" + o.words[0] + "' names no dump form: .mfd, .bin, .eml or .json");
    options->file = o.words[0];
    options->key_given = o.key_given;
    if (o.key_given) options->key = o.key;
    options->keys_file = o.keys_file;
    options->trailers = o.trailers;
    options->force = o.force;
    return true;
}

bool parse_script_options(const std::vector<std::string>& args, ScriptOptions* options,
                          std::string* error) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--junit") {
            if (i + 1 >= args.size()) return fail(error, "--junit wants a FILE");
            // The word after --junit is taken whatever it is, and ++i keeps the loop from reading
            // it again as the FILE.
            options->junit = args[++i];
        } else if (options->file.empty() && (args[i] == "-" || args[i].compare(0, 2, "--") != 0)) {
            // Once file is filled, another plain word goes to the error below. A word with a
            // single dash counts as a file name; only a leading "--" is kept for options.
            options->file = args[i];
        } else {
            return fail(error, "unexpected '" + args[i] + "' (script FILE|- [--junit FILE])");
        }
    }
    if (options->file.empty()) return fail(error, "script wants a FILE, or - for standard input");
    return true;
}

bool check_arguments(const CliCommand& command, const std::vector<std::string>& args,
                     std::string* error) {
    switch (command.kind) {
    case KIND_ANTICOLL: {
        AnticollOptions options;
        return parse_anticoll_options(args, &options, error);
    }
    case KIND_DUMP: {
        DumpOptions options;
        return parse_dump_options(args, &options, error);
    }
    case KIND_SCRIPT: {
        ScriptOptions options;
        return parse_script_options(args, &options, error);
    }
    case KIND_KEYS: {
        KeysOptions options;
        return parse_keys_options(args, &options, error);
    }
    case KIND_RESTORE: {
        RestoreOptions options;
        return parse_restore_options(args, &options, error);
    }
    case KIND_CHECK: return true;  // the check reads its own options
    case KIND_READER: break;
    }
    // The same reading as the command's data, with nothing carried.
    CommandData data;
    return build_command_data(command, args, Carried{}, &data, error);
}
