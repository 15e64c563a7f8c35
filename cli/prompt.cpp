/*
 * Reads command lines one at a time, sorts each into empty, quit, help or command, and hands
 * commands to the same parser and runner a script uses. One session serves all lines, so what a
 * command leaves in it is there for the next. Failures count towards the final exit status but do
 * not end the loop, which stops only at quit, exit or the end of input. Pending interrupts are
 * cleared before and after a command, so a Ctrl-C reaches no further than the line it was pressed
 * on.
 */
#include "cli/prompt.h"

#include <cctype>
#include <cstdlib>

#include "cli/line_reader.h"
#include "cli/messages.h"
#include "host/interrupt.h"

int prompt_kind(const std::string& text) {
    // Cuts the comment first, then the blanks: "  QUIT # bye" becomes "  quit ", and with the word
    // starting at 2 and ending at 5 its length is 5 + 1 - 2 = 4. More than the one word, as in
    // "quit now", makes it a command.
    const std::string body = text.substr(0, text.find('#'));
    std::string words;
    for (char c : body) words += (char)tolower((unsigned char)c);
    const size_t start = words.find_first_not_of(" \t\r");
    if (start == std::string::npos) return PROMPT_EMPTY;
    const std::string word = words.substr(start, words.find_last_not_of(" \t\r") + 1 - start);
    if (word == "quit" || word == "exit") return PROMPT_QUIT;
    if (word == "help" || word == "?") return PROMPT_HELP;
    return PROMPT_COMMAND;
}

std::string history_file_path(const char* xdg_state_home, const char* home) {
    if (xdg_state_home && xdg_state_home[0] == '/') return std::string(xdg_state_home) + "/vmr410/history";
    if (home && home[0]) return std::string(home) + "/.local/state/vmr410/history";
    return "";
}

// script FILE or script - typed at the prompt; - reads the terminal up to Ctrl-D (Ctrl-C
// drops it), and the prompt goes on.
static int prompt_script(Session& session, LineReader& reader, const CommandLine& line) {
    ScriptOptions options;
    Script script;
    std::string error, text;
    parse_script_options(line.args, &options, &error);
    bool loaded;
    if (options.file == "-") {
        if (line_read_to_end(reader, &text) == LINE_CANCELLED) {
            fprintf(session.out, "\nscript cancelled\n");
            fflush(session.out);
            return EXIT_ALL_OK;
        }
        // parse_script_text fills only the lines, so the options go in here, as load_script does
        // for a file.
        script.options = options;
        loaded = parse_script_text(text, "stdin", &script, &error);
    } else {
        loaded = load_script(options, &script, &error);
    }
    if (!loaded) {
        print_error(session.err, error);
        return EXIT_USAGE;
    }
    return run_script(session, script);
}

static int prompt_command(Session& session, LineReader& reader, const PromptHooks& hooks,
                          const std::string& text) {
    CommandLine line;
    std::string error;
    if (!parse_command_text(text, 1, &line, &error)) {
        print_error(session.err, error);
        return EXIT_USAGE;
    }
    if (line.command == nullptr) return EXIT_ALL_OK;
    switch (line.command->kind) {
    case KIND_SCRIPT: return prompt_script(session, reader, line);
    case KIND_CHECK: return hooks.check ? hooks.check(hooks.context, session, line.args) : EXIT_USAGE;
    default: break;
    }
    LinkAnswer answer;
    // Only a reader command that was sent fills the answer; any other leaves this time-out, which
    // no expectation can hold.
    answer.result = LINK_TIMEOUT;
    const int outcome = run_line(session, line, &answer);
    if (!line.expect.present) return outcome;
    const bool passed = expectation_held(line.expect, answer);
    fprintf(session.out, "%s\n", passed ? "PASS" : "FAIL");
    fflush(session.out);
    return passed ? outcome : worse(outcome, EXIT_STATUS);
}

int run_prompt(Session& session, const PromptHooks& hooks) {
    LineReader reader;
    reader.out = session.out;
    line_reader_open(reader, "vmr410> ", history_file_path(getenv("XDG_STATE_HOME"), getenv("HOME")));
    bool failed = false;
    std::string text;
    for (;;) {
        const int got = line_read(reader, &text);
        if (got == LINE_END) break;
        // A Ctrl-C left over from typing would otherwise make run_script skip its lines.
        interrupt_clear();
        if (got == LINE_CANCELLED) continue;
        const int kind = prompt_kind(text);
        if (kind == PROMPT_EMPTY) continue;
        line_reader_remember(reader, text);
        if (kind == PROMPT_QUIT) break;
        if (kind == PROMPT_HELP) {
            fprintf(session.out, "%s  help                                 this list\n"
                                 "  quit, exit, Ctrl-D                   end\n", hooks.help.c_str());
            fflush(session.out);
            continue;
        }
        // The call stands left of ||, so the command runs even after an earlier one failed.
        failed = prompt_command(session, reader, hooks, text) != EXIT_ALL_OK || failed;
        // Ctrl-C ended that command early; the prompt takes the next one.
        interrupt_clear();
    }
    line_reader_close(reader);
    return failed ? EXIT_STATUS : EXIT_ALL_OK;
}
