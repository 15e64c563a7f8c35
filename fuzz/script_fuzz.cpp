// The tool's script and expectation parser over any text: lines, quotes, comments, "=>"
// patterns and every command's arguments. A script the parser takes holds only command
// lines whose arguments build their command data, in line order, and each expectation
// matches the answers it describes and no answer that differs in a byte it names.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/session.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// An answer the expectation describes: its bytes, wildcards as fill, and with "..." extra.
std::vector<uint8_t> described(const Expectation& e, uint8_t fill, size_t extra) {
    std::vector<uint8_t> bytes;
    for (int b : e.bytes) bytes.push_back(b < 0 ? fill : (uint8_t)b);
    if (e.any_rest) bytes.insert(bytes.end(), extra, fill);
    return bytes;
}

bool matches(const Expectation& e, const std::vector<uint8_t>& answer) {
    if (answer.empty()) return false;
    return expectation_matches(e, answer[0], std::vector<uint8_t>(answer.begin() + 1, answer.end()));
}

void check_expectation(const Expectation& e, uint8_t fill) {
    check(e.present);
    check(!e.bytes.empty() || e.any_rest);
    for (int b : e.bytes) check(b >= -1 && b <= 255);
    // The text as written parses to the same pattern.
    Expectation again;
    std::string error;
    check(parse_expectation(e.text, &again, &error));
    check(again.bytes == e.bytes && again.any_rest == e.any_rest);
    if (e.bytes.empty()) return;  // "..." alone: any answer with a status
    const std::vector<uint8_t> answer = described(e, fill, fill % 5);
    check(matches(e, answer));
    // A byte the pattern names, changed; one byte more or less without "...".
    for (size_t i = 0; i < e.bytes.size(); ++i) {
        if (e.bytes[i] < 0) continue;
        std::vector<uint8_t> other = answer;
        other[i] = (uint8_t)(other[i] ^ (fill | 1));
        check(!matches(e, other));
    }
    if (!e.any_rest) {
        std::vector<uint8_t> longer = answer;
        longer.push_back(fill);
        check(!matches(e, longer));
        std::vector<uint8_t> shorter(answer.begin(), answer.end() - 1);
        check(!matches(e, shorter));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Script script;
    std::string error;
    const bool parsed = parse_script_text(text, "fuzz", &script, &error);
    if (!parsed) {
        check(error.compare(0, 5, "fuzz:") == 0);  // names the file and the line
        return 0;
    }
    int last = 0;
    const uint8_t fill = size ? data[size - 1] : 0;
    for (const CommandLine& line : script.lines) {
        check(line.command != nullptr);
        check(line.line > last);
        last = line.line;
        check(line.command->kind != KIND_SCRIPT && line.command->kind != KIND_CHECK);
        std::string why;
        check(check_arguments(*line.command, line.args, &why));
        if (line.command->kind == KIND_READER) {
            CommandData command;
            check(build_command_data(*line.command, line.args, Carried{}, &command, &why));
            check(command.count <= MAX_COMMAND_DATA);
        } else {
            check(!line.expect.present);
        }
        if (line.expect.present) check_expectation(line.expect, fill);
    }
    return 0;
}
