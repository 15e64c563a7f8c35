#include "check/block_journal.h"

#include <atomic>
#include <cctype>
#include <ctime>
#include <sstream>

#include "host/state_files.h"
#include "host/stop_signal.h"
#include "inputs/bounded_read.h"

static const char FORMAT_LINE[] = "vmr410 block journal 1";
static const char SUFFIX[] = ".journal";
enum { JOURNAL_CAP = 4096 };

std::string journal_file_name(const ByteList& uid, int block, long pid, int count) {
    std::string hex;
    for (char c : hex_bytes(uid))
        if (c != ' ') hex += c;
    return "block-" + hex + "-" + std::to_string(block) + "-" + std::to_string(pid) + "-" + std::to_string(count) +
           SUFFIX;
}

// A line's value as one line: a port path may hold any byte but NUL.
static std::string one_line(const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
    return line;
}

std::string journal_text(const JournalEntry& entry) {
    return std::string(FORMAT_LINE) + "\nuid " + hex_bytes(entry.uid) + "\nblock " + std::to_string(entry.block) +
           "\nheld " + hex_bytes(entry.held) + "\npid " + std::to_string(entry.pid) + "\nport " +
           one_line(entry.port) + "\nwritten " +
           one_line(entry.written) + "\n";
}

// Hex bytes with single spaces between pairs, as journal_text writes them; false unless
// the count is one of counts.
static bool parse_bytes(const std::string& text, std::initializer_list<size_t> counts, ByteList* bytes) {
    bytes->clear();
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) {
        if (pair.size() != 2 || !isxdigit((unsigned char)pair[0]) || !isxdigit((unsigned char)pair[1])) return false;
        bytes->push_back((uint8_t)std::stoi(pair, nullptr, 16));
    }
    for (size_t n : counts)
        if (bytes->size() == n) return true;
    return false;
}

static bool parse_block_number(const std::string& text, int* block) {
    if (text.empty() || text.size() > 2) return false;
    for (char c : text)
        if (!isdigit((unsigned char)c)) return false;
    *block = std::stoi(text);
    // What the check may write: never block 0 nor a sector trailer.
    return *block >= 1 && *block <= 63 && *block % 4 != 3;
}

bool parse_journal(const std::string& text, JournalEntry* entry, std::string* error) {
    *entry = JournalEntry{};
    error->clear();
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != FORMAT_LINE) {
        *error = "its first line is not \"" + std::string(FORMAT_LINE) + "\"";
        return false;
    }
    bool uid = false, block = false, held = false;
    for (int number = 2; std::getline(lines, line); ++number) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        const std::string at = "line " + std::to_string(number) + ": ";
        if (key == "uid" && !uid) {
            uid = parse_bytes(value, {4, 7, 10}, &entry->uid);
            if (!uid) *error = at + "a UID is 4, 7 or 10 hex bytes";
        } else if (key == "block" && !block) {
            block = parse_block_number(value, &entry->block);
            if (!block) *error = at + "a block is a data block from 1 to 63";
        } else if (key == "held" && !held) {
            held = parse_bytes(value, {16}, &entry->held);
            if (!held) *error = at + "a block holds 16 hex bytes";
        } else if (key == "pid") {
            const bool digits = !value.empty() && value.size() < 10 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            if (!digits) {
                *error = at + "a pid is a whole number";
                return false;
            }
            entry->pid = std::stol(value);
            continue;
        } else if (key == "port") {
            entry->port = value;
            continue;
        } else if (key == "written") {
            entry->written = value;
            continue;
        } else if (key == "uid" || key == "block" || key == "held") {
            *error = at + key + " a second time";
            return false;
        } else {
            *error = at + "'" + key + "' is no key of the journal";
            return false;
        }
        if (!error->empty()) return false;
    }
    if (!uid || !block || !held) {
        *error = std::string("no ") + (!uid ? "uid" : !block ? "block" : "held") + " line";
        return false;
    }
    return true;
}

std::string write_back_command(const JournalEntry& entry) {
    const std::string block = std::to_string(entry.block);
    return "vmr410 wupa select auth " + block + " write " + block + " \"" + hex_bytes(entry.held) + "\"";
}

bool journal_pending(std::vector<PendingEntry>* pending, std::string* error) {
    pending->clear();
    const std::string dir = state_directory(error);
    if (dir.empty()) return false;
    std::vector<std::string> names;
    if (!list_state_files(dir, SUFFIX, &names, error)) return false;
    for (const std::string& name : names) {
        PendingEntry found;
        found.path = state_path(dir, name);
        std::string text;
        if (read_bounded_file(found.path, JOURNAL_CAP, &text, &found.why))
            found.readable = parse_journal(text, &found.entry, &found.why);
        found.live = found.readable && process_running(found.entry.pid);
        pending->push_back(found);
    }
    return true;
}

std::string journal_record(const JournalEntry& entry, std::string* error) {
    const std::string dir = state_directory(error);
    if (dir.empty()) return "";
    static std::atomic<int> count{0};
    const std::string path = state_path(dir, journal_file_name(entry.uid, entry.block, entry.pid, ++count));
    return write_durably(path, journal_text(entry), error) ? path : "";
}

bool journal_clear(const std::string& path, std::string* error) { return remove_durably(path, error); }
