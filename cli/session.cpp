#include "cli/session.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/report.h"
#include "host/escape.h"
#include "host/answer_decode.h"

int worse(int a, int b) {
    auto rank = [](int s) { return s == EXIT_NO_ANSWER ? 3 : s == EXIT_STATUS ? 2 : s ? 1 : 0; };
    return rank(a) >= rank(b) ? a : b;
}

bool parse_script_text(const std::string& text, const std::string& name, Script* script,
                       std::string* error) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        CommandLine command;
        std::string why;
        if (!parse_command_text(line, number, &command, &why)) {
            *error = name + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        if (command.command == nullptr) continue;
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
    std::stringstream text;
    if (options.file == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream file(options.file, std::ios::binary);
        if (!file) {
            *error = "cannot read script " + options.file;
            return false;
        }
        text << file.rdbuf();
    }
    return parse_script_text(text.str(), options.file == "-" ? "stdin" : options.file, script,
                             error);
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
        fprintf(session.err, "vmr410: %s: %s\n", line.command->name, error.c_str());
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
    case KIND_CHECK:  // run by the program before it opens the port
    case KIND_SCRIPT: break;  // run by run_lines, with its loaded lines
    }
    return EXIT_USAGE;
}

int run_lines(Session& session, const std::vector<CommandLine>& lines,
              const std::vector<Script>& scripts) {
    int status = EXIT_ALL_OK;
    size_t next_script = 0;
    for (const CommandLine& line : lines) {
        const int one = line.command->kind == KIND_SCRIPT ? run_script(session, scripts[next_script++])
                                                          : run_line(session, line);
        status = worse(status, one);
        if (one != EXIT_ALL_OK && !session.keep_going) break;
    }
    return status;
}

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

int run_script(Session& session, const Script& script) {
    int passed = 0, failed = 0, status = EXIT_ALL_OK;
    std::vector<ScriptCase> cases;
    size_t last_case = 0;  // 1 + the index of the case of the line before, 0 when it had none
    int before_line = 0;   // that line's number
    // An extra answer to the line before, seen only as the next command went out or the
    // script ended, fails that line after all.
    auto extra_for_line_before = [&](const std::vector<LinkAnswer>& frames) {
        if (!has_extra(frames)) return;
        status = worse(status, EXIT_STATUS);
        if (!last_case || !cases[last_case - 1].passed) return;
        ScriptCase& before = cases[last_case - 1];
        before.passed = false;
        before.failure = "an extra answer came";
        --passed;
        ++failed;
        if (session.json)
            fprintf(session.out, "{\"line\":%d,\"passed\":false,\"got\":%s}\n", before_line,
                    json_string(before.failure).c_str());
        else
            fprintf(session.out, "FAIL %s (%s)\n", before.name.c_str(), before.failure.c_str());
    };
    for (const CommandLine& line : script.lines) {
        LinkAnswer answer;
        answer.result = LINK_TIMEOUT;
        answer.ms = 0;
        const int one = run_line(session, line, &answer);
        extra_for_line_before(answer.earlier);
        last_case = 0;
        if (!line.expect.present) {
            // A line without an expectation counts as a command of its own.
            status = worse(status, one);
            if (one != EXIT_ALL_OK && !session.keep_going) break;
            continue;
        }
        const bool ok = answer.result == LINK_ANSWER && answer.extra.empty() &&
                        !answer_too_short(answer.code, answer.status, answer.data.size()) &&
                        expectation_matches(line.expect, answer.status, answer.data);
        const std::string name = "line " + std::to_string(line.line) + ": " + line.text;
        ScriptCase c = {name, ok, ok ? "" : got_text(answer), answer.ms};
        cases.push_back(c);
        last_case = cases.size();
        before_line = line.line;
        passed += ok;
        failed += !ok;
        if (!ok) status = worse(status, EXIT_STATUS);
        if (session.json)
            fprintf(session.out, "{\"line\":%d,\"expect\":%s,\"passed\":%s%s%s}\n", line.line,
                    json_string(line.expect.text).c_str(), ok ? "true" : "false",
                    ok ? "" : ",\"got\":", ok ? "" : json_string(c.failure.substr(4)).c_str());
        else if (ok)
            fprintf(session.out, "PASS %s\n", name.c_str());
        else
            fprintf(session.out, "FAIL %s (%s)\n", name.c_str(), c.failure.c_str());
    }
    // What the last line still brings belongs to the script's tally.
    const std::vector<LinkAnswer> after = link_settle(session.link);
    status = worse(status, show_others(session, after));
    extra_for_line_before(after);
    if (session.json)
        fprintf(session.out, "{\"passed\":%d,\"failed\":%d}\n", passed, failed);
    else
        fprintf(session.out, "%d passed, %d failed\n", passed, failed);
    fflush(session.out);
    if (!script.options.junit.empty()) {
        std::ofstream junit(script.options.junit, std::ios::binary);
        junit << junit_xml(script.options.file == "-" ? "stdin" : script.options.file, cases);
        if (!junit) {
            fprintf(session.err, "vmr410: cannot write %s\n", script.options.junit.c_str());
            status = worse(status, EXIT_STATUS);
        }
    }
    return status;
}
