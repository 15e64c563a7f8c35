#include "cli/session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "host/junit.h"
#include "cli/messages.h"
#include "cli/report.h"
#include "frames/answer_decode.h"
#include "host/escape.h"
#include "host/interrupt.h"
#include "inputs/bounded_read.h"

// The link result comes first, since status and data mean nothing without a good frame. Only
// extras known by now count here; run_script revises the verdict when one turns up later.
bool expectation_held(const Expectation& expect, const LinkAnswer& answer) {
    return answer.result == LINK_ANSWER && answer.extra.empty() &&
           !answer_too_short(answer.code, answer.status, answer.data.size()) &&
           expectation_matches(expect, answer.status, answer.data);
}

int worse(int a, int b) {
    // The exit numbers are not in order of severity: EXIT_PORT is 3 and EXIT_NO_ANSWER 4, yet
    // their ranks are 4 and 3, so the port failure wins. EXIT_USAGE falls to the default, over
    // success but under a bad status, so worse(2, 1) gives 1. Equal ranks give a.
    auto rank = [](int s) {
        switch (s) {
        case EXIT_ALL_OK: return 0;
        case EXIT_STATUS: return 2;
        case EXIT_NO_ANSWER: return 3;
        case EXIT_PORT: return 4;
        case EXIT_OUTPUT: return 5;
        default: return 1;
        }
    };
    return rank(a) >= rank(b) ? a : b;
}

bool outputs_failed(Session& session) {
    // Buffered text may fail only at the flush, so out is flushed here until a first error is
    // kept. errno can be 0 when just ferror reports the failure; EIO then keeps out_error
    // non-zero, which marks the output as failed from then on.
    if (session.out_error == 0 && (fflush(session.out) != 0 || ferror(session.out)))
        session.out_error = errno ? errno : EIO;
    return session.out_error != 0 || (session.link.transcript && session.link.transcript->error != 0);
}

// A line's status, made EXIT_OUTPUT when an output failed on the way.
static int with_outputs(Session& session, int status) {
    return outputs_failed(session) ? worse(status, EXIT_OUTPUT) : status;
}

// A failed port or output ends the run whatever --keep-going says.
static bool run_ends(const Session& session, int status) {
    return status == EXIT_PORT || status == EXIT_OUTPUT || (status != EXIT_ALL_OK && !session.keep_going);
}

bool parse_script_text(const std::string& text, const std::string& name, Script* script,
                       std::string* error) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // getline splits at the newline only, so a CRLF file leaves this carriage return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        CommandLine command;
        std::string why;
        if (!parse_command_text(line, number, &command, &why)) {
            *error = name + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        if (command.command == nullptr) continue;
        // run_line has no branch that runs these two kinds, so they are refused before anything is
        // sent.
        if (command.command->kind == KIND_SCRIPT || command.command->kind == KIND_CHECK) {
            *error = name + ":" + std::to_string(number) + ": a script cannot run " +
                     command.command->name;
            return false;
        }
        script->lines.push_back(command);
    }
    return true;
}

bool load_script(const ScriptOptions& options, Script* script, std::string* error) {
    script->options = options;
    std::string text, why;
    const bool read = options.file == "-"
                          ? read_bounded_stream(stdin, "stdin", SCRIPT_FILE_MAX, &text, &why)
                          : read_bounded_file(options.file, SCRIPT_FILE_MAX, &text, &why);
    if (!read) {
        *error = "cannot read script " + why;
        return false;
    }
    if (!parse_script_text(text, options.file == "-" ? "stdin" : options.file, script, error))
        return false;
    // Before anything is sent: a run must not end in a file it cannot write.
    if (!options.junit.empty() && !output_open(script->junit, options.junit, &why)) {
        *error = "--junit " + why;
        return false;
    }
    return true;
}

// The frames that came besides an answer, a line each; an extra answer counts against its
// command, a late one was counted when its command timed out.
static int show_others(Session& session, const std::vector<LinkAnswer>& frames) {
    int status = EXIT_ALL_OK;
    for (const LinkAnswer& frame : frames) {
        const std::string printed = session.json ? other_answer_json(frame) : other_answer_text(frame);
        fprintf(session.out, "%s\n", printed.c_str());
        if (!frame.late) status = EXIT_STATUS;
    }
    if (!frames.empty()) fflush(session.out);
    return status;
}

int settle_run(Session& session) { return show_others(session, link_settle(session.link)); }

static int reader_command(Session& session, const CommandLine& line, LinkAnswer* out) {
    CommandData data;
    std::string error;
    if (!build_command_data(*line.command, line.args, session.carried, &data, &error)) {
        print_error(session.err, std::string(line.command->name) + ": " + error);
        return EXIT_USAGE;
    }
    const uint8_t code = line.command->code;
    LinkAnswer answer = link_command(session.link, code, data.bytes, data.count, session.timeout_ms);
    // What came for the command before is shown under it, before this one's answer.
    int status = show_others(session, answer.earlier);
    const bool short_answer =
        answer.result == LINK_ANSWER && answer_too_short(code, answer.status, answer.data.size());
    // A short answer leaves what a failed one does: nothing.
    if (answer.result == LINK_ANSWER)
        carry_answer(code, short_answer ? 1 : answer.status, answer.data, &session.carried);
    const std::string printed = session.json ? answer_json(code, answer)
                                             : answer_text(code, answer, session.timeout_ms);
    fprintf(session.out, "%s\n", printed.c_str());
    fflush(session.out);
    status = worse(status, show_others(session, answer.extra));
    if (out) *out = answer;
    if (answer.result == LINK_PORT_ERROR) return EXIT_PORT;
    if (answer.result == LINK_STOPPED) return EXIT_INTERRUPTED;
    if (answer.result == LINK_AMBIGUOUS) return worse(status, EXIT_STATUS);
    if (answer.result != LINK_ANSWER) return worse(status, EXIT_NO_ANSWER);
    return worse(status, answer.status == 0 && !short_answer ? EXIT_ALL_OK : EXIT_STATUS);
}

int run_line(Session& session, const CommandLine& line, LinkAnswer* answer) {
    switch (line.command->kind) {
    case KIND_READER: return reader_command(session, line, answer);
    case KIND_ANTICOLL: {
        AnticollOptions options;
        std::string error;
        parse_anticoll_options(line.args, &options, &error);
        return run_anticoll(session, options);
    }
    case KIND_DUMP: {
        DumpOptions options;
        std::string error;
        parse_dump_options(line.args, &options, &error);
        return run_dump(session, options);
    }
    case KIND_KEYS: {
        KeysOptions options;
        std::string error;
        parse_keys_options(line.args, &options, &error);
        return run_keys(session, options);
    }
    case KIND_RESTORE: {
        RestoreOptions options;
        std::string error;
        parse_restore_options(line.args, &options, &error);
        return run_restore(session, options);
    }
    case KIND_CHECK:  // run by the program before it opens the port
    case KIND_SCRIPT: break;  // run by run_lines, with its loaded lines
    }
    return EXIT_USAGE;
}

int run_lines(Session& session, const std::vector<CommandLine>& lines, std::vector<Script>& scripts) {
    int status = EXIT_ALL_OK;
    // Counts script lines, not all lines: the second script line takes scripts[1] wherever it
    // stands, so scripts must hold one entry for each.
    size_t next_script = 0;
    for (const CommandLine& line : lines) {
        const int one = with_outputs(session, line.command->kind == KIND_SCRIPT
                                                  ? run_script(session, scripts[next_script++])
                                                  : run_line(session, line));
        status = worse(status, one);
        if (run_ends(session, one) || interrupt_asked()) break;
    }
    return status;
}

// The text must start with "got ", since print_verdict cuts those four characters for JSON. Status
// 0 with data 04 00 gives "got 00 04 00".
static std::string got_text(const LinkAnswer& answer) {
    if (answer.result != LINK_ANSWER) return std::string("got ") + link_error_word(answer.result);
    std::vector<uint8_t> all = {answer.status};
    all.insert(all.end(), answer.data.begin(), answer.data.end());
    std::string text = "got " + hex_bytes(all.data(), all.size());
    if (answer_too_short(answer.code, answer.status, answer.data.size()))
        text += ", too short for " + std::string(reader_command_name(answer.code));
    if (!answer.extra.empty()) text += ", and an extra answer";
    return text;
}

static bool has_extra(const std::vector<LinkAnswer>& frames) {
    for (const LinkAnswer& frame : frames)
        if (!frame.late) return true;
    return false;
}

static void print_verdict(Session& session, const CommandLine& line, const ScriptCase& c) {
    // In JSON "got 00 04 00" becomes "00 04 00". The cut is made only for a failed case, as
    // substr(4) on a passed case's empty text would throw.
    if (session.json)
        fprintf(session.out, "{\"line\":%d,\"expect\":%s,\"passed\":%s%s%s}\n", line.line,
                json_string(line.expect.text).c_str(), c.passed ? "true" : "false",
                c.passed ? "" : ",\"got\":", c.passed ? "" : json_string(c.failure.substr(4)).c_str());
    else if (c.passed)
        fprintf(session.out, "PASS %s\n", c.name.c_str());
    else
        fprintf(session.out, "FAIL %s (%s)\n", c.name.c_str(), c.failure.c_str());
}

static int write_junit(Session& session, Script& script, const std::vector<ScriptCase>& cases) {
    if (script.options.junit.empty()) return EXIT_ALL_OK;
    output_write(script.junit, junit_xml(script.options.file == "-" ? "stdin" : script.options.file, cases));
    if (output_close(script.junit) == 0) return EXIT_ALL_OK;
    fprintf(session.err, "vmr410: %s\n", output_failure("--junit", script.junit).c_str());
    return EXIT_OUTPUT;
}

int run_script(Session& session, Script& script) {
    int passed = 0, failed = 0, status = EXIT_ALL_OK;
    std::vector<ScriptCase> cases;
    bool stopped = false;
    const CommandLine* before = nullptr;  // the line run last
    size_t before_case = 0;               // 1 + the index of its case
    // An extra answer to the line before, seen only as the next command went out or the
    // script ended, fails that line after all.
    auto extra_for_line_before = [&](const std::vector<LinkAnswer>& frames) {
        if (!has_extra(frames)) return;
        status = worse(status, EXIT_STATUS);
        if (before_case == 0 || !cases[before_case - 1].passed) return;
        ScriptCase& c = cases[before_case - 1];
        c.passed = false;
        c.failure = "got an extra answer";
        if (!before->expect.present) return;
        --passed;
        ++failed;
        print_verdict(session, *before, c);
    };
    for (const CommandLine& line : script.lines) {
        const std::string name = "line " + std::to_string(line.line) + ": " + shown_text(line.text);
        if (stopped || interrupt_asked()) {
            cases.push_back(ScriptCase{name, false, "", 0, true, ""});
            continue;
        }
        LinkAnswer answer;
        answer.result = LINK_TIMEOUT;
        answer.ms = 0;
        const int one = run_line(session, line, &answer);
        extra_for_line_before(answer.earlier);
        if (answer.result == LINK_STOPPED) {
            // Stopped while it waited: it did not run to its end, as the lines after it.
            cases.push_back(ScriptCase{name, false, "", answer.ms, true, ""});
            stopped = true;
            continue;
        }
        // The answer as the run printed it, for the JUnit file's failure.
        const std::string shown = line.command->kind == KIND_READER
                                      ? answer_text(line.command->code, answer, session.timeout_ms)
                                      : "";
        int outcome = one;
        if (!line.expect.present) {
            // A line without an expectation counts as a command of its own.
            const std::string failure = one == EXIT_ALL_OK              ? ""
                                        : line.command->kind == KIND_READER ? got_text(answer)
                                                                            : "exit status " + std::to_string(one);
            cases.push_back(ScriptCase{name, one == EXIT_ALL_OK, failure, answer.ms, false,
                                       one == EXIT_ALL_OK ? "" : shown});
        } else {
            const bool ok = expectation_held(line.expect, answer);
            ScriptCase c = {name, ok, ok ? "" : got_text(answer), answer.ms, false, ok ? "" : shown};
            cases.push_back(c);
            passed += ok;
            failed += !ok;
            print_verdict(session, line, c);
            // A missing answer is one whether or not the line expects one.
            const int verdict = ok ? EXIT_ALL_OK : one == EXIT_PORT || one == EXIT_NO_ANSWER ? one : EXIT_STATUS;
            status = worse(status, verdict);
            // A failed expectation does not end the script; a failed port does.
            outcome = verdict == EXIT_PORT ? EXIT_PORT : EXIT_ALL_OK;
        }
        before = &line;
        before_case = cases.size();
        outcome = with_outputs(session, outcome);
        status = worse(status, outcome);
        stopped = run_ends(session, outcome);
    }
    // What the last line still brings belongs to the script's tally.
    if (!stopped) {
        const std::vector<LinkAnswer> after = link_settle(session.link);
        status = worse(status, show_others(session, after));
        extra_for_line_before(after);
    }
    const int not_run = (int)std::count_if(cases.begin(), cases.end(), [](const ScriptCase& c) { return c.skipped; });
    if (session.json)
        fprintf(session.out, "{\"passed\":%d,\"failed\":%d%s}\n", passed, failed,
                not_run ? (",\"not_run\":" + std::to_string(not_run)).c_str() : "");
    else if (not_run)
        fprintf(session.out, "%d passed, %d failed, %d not run\n", passed, failed, not_run);
    else
        fprintf(session.out, "%d passed, %d failed\n", passed, failed);
    status = with_outputs(session, status);
    return worse(status, write_junit(session, script, cases));
}
