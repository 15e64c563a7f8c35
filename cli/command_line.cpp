/*
 * Turns typed words into checked commands by two routes: split_commands takes words that are
 * already separate, while parse_command_text cuts up one line of text itself and may also read an
 * expectation. Both find the command through start_command and judge its arguments through
 * check_line before they return true. A failure is a false return with a message in error, and the
 * output may then be partly filled. expectation_matches compares a parsed expectation with an
 * answer.
 */
#include "cli/command_line.h"

#include <cctype>
#include <cstdlib>

static bool fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

// The tool's own options, which go before the first command.
static bool is_tool_option(const std::string& word) {
    static const char* const OPTIONS[] = {"-p", "--port", "-b", "--baud", "-t", "--timeout",
                                          "--json", "--log", "--keep-going"};
    // Cutting at '=' lets "--baud=9600" be recognised as "--baud"; a word without '=' stays whole,
    // since find then gives npos.
    const std::string name = word.substr(0, word.find('='));
    for (const char* option : OPTIONS)
        if (name == option) return true;
    return false;
}

static bool start_command(const std::string& word, CommandLine* line, std::string* error) {
    line->command = find_cli_command(word);
    if (line->command != nullptr) return true;
    // Tested before the general dash case, so that a misplaced tool option gets advice on the
    // order instead of being called unknown.
    if (is_tool_option(word))
        return fail(error, "'" + word + "' is an option of vmr410: options go before the first command "
                                        "(vmr410 -b 115200 reqa, not vmr410 reqa -b 115200)");
    if (!word.empty() && word[0] == '-')
        return fail(error, "unknown option '" + word + "' (vmr410 --help lists the options and commands)");
    return fail(error, "unknown command '" + word + "' (vmr410 --help lists them)");
}

// "read 4 5": the word after a command that has all its arguments starts the next command,
// so it must be one; say what the command before it takes.
static std::string too_many_message(const CommandLine& full, const std::string& word) {
    const CliCommand& c = *full.command;
    const std::string takes = c.max_args == 0 ? "takes no arguments"
                              : c.max_args == 1 ? "takes one argument"
                                                : "takes at most " + std::to_string(c.max_args) + " arguments";
    return "unknown command '" + word + "' after '" + full.text + "': " + c.name + " " + takes + " (" +
           c.usage + ")";
}

static bool check_line(const CommandLine& line, std::string* error) {
    std::string why;
    if (check_arguments(*line.command, line.args, &why)) return true;
    return fail(error, std::string(line.command->name) + ": " + why);
}

bool split_commands(const std::vector<std::string>& words, std::vector<CommandLine>* out,
                    std::string* error) {
    out->clear();
    for (const std::string& word : words) {
        // A script's words are its own: a file named like a command is still its file. The
        // check takes every word after it as its own options.
        const bool in_script = !out->empty() && ((out->back().command->kind == KIND_SCRIPT &&
                                                  out->back().args.empty()) ||
                                                 out->back().command->kind == KIND_CHECK);
        // A command that has all its arguments takes no more: the word starts the next one.
        const bool full = !out->empty() && out->back().command->max_args >= 0 &&
                          (int)out->back().args.size() >= out->back().command->max_args;
        // A word starts a command when none is open, when the open one is full, or when it names a
        // command and isn't one of a script's or check's own words. In "auth 4 read 4", "read"
        // ends auth after one of its three possible arguments, and the last "4" goes to read.
        if (out->empty() || full || (!in_script && find_cli_command(word) != nullptr)) {
            // A command's arguments are complete only once the next command begins, so they are
            // checked here, and after the loop for the last command.
            if (!out->empty() && !check_line(out->back(), error)) return false;
            // In "read 4 5" the "5" ends up here. Words with a dash are left to start_command,
            // which has its own messages for them.
            if (full && find_cli_command(word) == nullptr && !is_tool_option(word) &&
                (word.empty() || word[0] != '-'))
                return fail(error, too_many_message(out->back(), word));
            CommandLine line;
            if (!start_command(word, &line, error)) return false;
            line.text = word;
            out->push_back(line);
        } else {
            out->back().args.push_back(word);
            out->back().text += " " + word;
        }
    }
    return out->empty() || check_line(out->back(), error);
}

static bool split_words(const std::string& text, std::vector<std::string>* words,
                        std::string* error) {
    std::string word;
    bool quoted = false, started = false;
    for (char c : text) {
        // A quote only toggles the state and is dropped, so a"b c"d is the one word "ab cd".
        // Setting started makes "" an empty word rather than nothing.
        if (c == '"') {
            quoted = !quoted;
            started = true;
        } else if (!quoted && isspace((unsigned char)c)) {
            if (started) words->push_back(word);
            word.clear();
            started = false;
        } else {
            word += c;
            started = true;
        }
    }
    if (quoted) return fail(error, "unclosed quote");
    if (started) words->push_back(word);
    return true;
}

bool parse_command_text(const std::string& text, int line, CommandLine* out, std::string* error) {
    *out = CommandLine{};
    out->line = line;
    // The comment is cut off before quotes are looked at, so a '#' ends the line even between
    // quotes.
    std::string body = text.substr(0, text.find('#'));
    while (!body.empty() && isspace((unsigned char)body.back())) body.pop_back();
    size_t start = 0;
    while (start < body.size() && isspace((unsigned char)body[start])) ++start;
    out->text = body.substr(start);
    const size_t arrow = body.find("=>");
    std::vector<std::string> words;
    if (!split_words(body.substr(0, arrow), &words, error)) return false;
    // A blank or comment-only line succeeds with command left null, so a caller must test for that
    // before using the command.
    if (words.empty()) {
        if (arrow != std::string::npos) return fail(error, "an expectation without a command");
        return true;
    }
    if (!start_command(words[0], out, error)) return false;
    out->args.assign(words.begin() + 1, words.end());
    if (!check_line(*out, error)) return false;
    if (arrow != std::string::npos) {
        if (out->command->kind != KIND_READER)
            return fail(error, std::string(out->command->name) + " takes no expectation");
        if (!parse_expectation(body.substr(arrow + 2), &out->expect, error)) return false;
    }
    return true;
}

bool parse_expectation(const std::string& text, Expectation* out, std::string* error) {
    *out = Expectation{};
    std::vector<std::string> words;
    if (!split_words(text, &words, error)) return false;
    out->present = true;
    for (const std::string& w : words) {
        out->text += (out->text.empty() ? "" : " ") + w;
        // Tested at the word after "...", because only then is it known that more follows.
        if (out->any_rest) return fail(error, "'...' must come last in an expectation");
        if (w == "...") {
            out->any_rest = true;
        } else if (w == "*") {
            // -1 lies outside 0 to 255, the range two hex digits can give, so it can't clash with
            // a real byte.
            out->bytes.push_back(-1);
        } else {
            // A word of hex pairs: "00", or "0400" for two bytes.
            bool ok = w.size() % 2 == 0;
            for (char c : w) ok = ok && isxdigit((unsigned char)c);
            if (!ok) return fail(error, "expectation '" + w + "' is not hex bytes, * or ...");
            for (size_t i = 0; i < w.size(); i += 2)
                out->bytes.push_back((int)strtol(w.substr(i, 2).c_str(), nullptr, 16));
        }
    }
    if (out->bytes.empty() && !out->any_rest)
        return fail(error, "an empty expectation (want the status at least, or ...)");
    return true;
}

bool expectation_matches(const Expectation& expect, uint8_t status,
                         const std::vector<uint8_t>& data) {
    std::vector<uint8_t> got = {status};
    got.insert(got.end(), data.begin(), data.end());
    // Without "..." the lengths must agree: "00 04 *" needs the status and exactly two data bytes.
    // With it, extra bytes pass, and "..." alone accepts any answer.
    if (expect.any_rest ? got.size() < expect.bytes.size() : got.size() != expect.bytes.size())
        return false;
    for (size_t i = 0; i < expect.bytes.size(); ++i)
        if (expect.bytes[i] >= 0 && expect.bytes[i] != got[i]) return false;
    return true;
}
