/*
 * Controls the simulator through files in one run folder shared with a supervisor. Starting and
 * killing go through ask_supervisor(), which writes a request and blocks until the answer with the
 * same id appears or time runs out. Field commands are only appended to a file, without waiting
 * for any effect. The transcript is read afresh on each call and parsed into lines, from which the
 * command helpers filter and count.
 */
#include "tests/e2e/simulator.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "hextext/hex_text.h"

namespace {

enum { SUPERVISOR_TIMEOUT_MS = 20000 };

// A file of the wrapper's run folder, as Wine's Z: drive shows the Linux path.
std::string run_file(const char* name) {
    // An unset variable gives a path under /nonexistent, so opening fails in the ordinary way
    // instead of building a string from null.
    const char* dir = getenv("VMR410_E2E_DIR");
    std::string path = std::string("Z:") + (dir ? dir : "/nonexistent") + "/" + name;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// A file that cannot be opened reads as empty, which lets callers poll for one that does not exist
// yet.
std::string file_text(const std::string& path) {
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    fclose(file);
    return text;
}

bool write_file(const std::string& path, const std::string& text, const char* mode) {
    FILE* file = fopen(path.c_str(), mode);
    if (!file) return false;
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first so that the file is closed even after a short write; its result counts
    // because buffered data may fail only when flushed.
    return fclose(file) == 0 && written;
}

// Hands a request to the supervisor and waits for its answer to that request.
bool ask_supervisor(const std::string& request, std::string* error) {
    // Process id and counter together, such as 1234-1 and then 1234-2, keep an answer left by an
    // earlier request or test process from matching.
    static int last_id = 0;
    std::string id = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++last_id);
    // The request is completed under another name and then renamed, so a reader of the final name
    // does not meet half a line.
    std::string pending = run_file("request.tmp");
    if (!write_file(pending, id + " " + request + "\n", "wb") ||
        !MoveFileExA(pending.c_str(), run_file("request").c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *error = "cannot write the request in " + run_file("");
        return false;
    }
    std::string answer;
    bool answered = wait_until([&] {
        answer = file_text(run_file("done"));
        // The space is part of the match: without it, id 1234-1 would also accept an answer to
        // 1234-10.
        return answer.compare(0, id.size() + 1, id + " ") == 0;
    }, SUPERVISOR_TIMEOUT_MS);
    if (!answered) {
        *error = "no answer from the simulator's supervisor to '" + request + "'";
        return false;
    }
    std::string result = answer.substr(id.size() + 1);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    if (result != "ok") {
        *error = request + ": " + result;
        return false;
    }
    return true;
}

}  // namespace

bool restart_sim(const std::string& options, std::string* error) {
    return ask_supervisor("start " + options, error);
}

bool kill_sim(std::string* error) { return ask_supervisor("kill", error); }

bool sim_field_command(const std::string& commands) {
    return write_file(run_file("control"), commands + "\n", "ab");
}

std::string sim_output() { return file_text(run_file("sim.out")); }

// "0.001439 PC->RD 02 01 21 DD  REQA": the bytes end at the double space.
std::vector<TraceLine> read_trace() {
    std::vector<TraceLine> lines;
    std::string all = file_text(run_file("trace"));
    // With no newline at all, npos + 1 wraps to 0 and the whole text is dropped.
    all.erase(all.find_last_of('\n') + 1);  // a line still being written is left for later
    std::istringstream text(all);
    std::string line;
    while (std::getline(text, line)) {
        std::istringstream words(line);
        std::string time, direction;
        if (!(words >> time >> direction) || (direction != "PC->RD" && direction != "RD->PC")) continue;
        size_t bytes_at = line.find(direction) + direction.size();
        size_t decoding_at = line.find("  ", bytes_at);
        // A line without decoding has no double space, so its bytes run to the end and decoding
        // stays empty.
        if (decoding_at == std::string::npos) decoding_at = line.size();
        TraceLine entry;
        entry.at_s = atof(time.c_str());
        entry.command = direction == "PC->RD";
        entry.bytes = bytes_of(line.substr(bytes_at, decoding_at - bytes_at));
        entry.decoding = decoding_at < line.size() ? line.substr(decoding_at + 2) : "";
        lines.push_back(entry);
    }
    return lines;
}

std::vector<Bytes> commands_in(const std::vector<TraceLine>& trace) {
    std::vector<Bytes> commands;
    for (const TraceLine& line : trace) {
        if (line.command && !line.bytes.empty()) commands.push_back(line.bytes);
    }
    return commands;
}

int count_commands(const std::vector<TraceLine>& trace, uint8_t code) {
    int n = 0;
    for (const Bytes& command : commands_in(trace)) {
        // The code is the third byte, after the lead byte and the length: 21 in 02 01 21 DD.
        // Shorter frames are not counted.
        if (command.size() >= 3 && command[2] == code) ++n;
    }
    return n;
}

std::string hex_of(const Bytes& bytes) { return hex_bytes(bytes.data(), bytes.size()); }

// Splits at whitespace. A word that is not hex becomes 0, and a value above FF keeps only its low
// byte.
Bytes bytes_of(const std::string& hex) {
    Bytes bytes;
    std::istringstream words(hex);
    std::string word;
    while (words >> word) bytes.push_back(uint8_t(strtoul(word.c_str(), nullptr, 16)));
    return bytes;
}
