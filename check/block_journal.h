// The check's block journal: before the check overwrites a block of a card, what the block
// held is put on the disk (host/state_files.h), and taken off once the restore has been read
// back. A run cut off in between (kill -9, a power cut, a pulled cable) leaves the entry, and
// the next `vmr410 check` puts the block back when the card is in the field, or says which
// card holds what.
//
// One file per overwrite, "block-A43B1C72-4-PID-N.journal" (the card, the block, the
// process and its count: modules checked side by side never share a name), of text lines:
//   vmr410 block journal 1
//   uid A4 3B 1C 72
//   block 4
//   held 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF
//   pid 4242
//   port /dev/ttyUSB0
//   written 2027-01-01T20:40:00+00:00
// The first line is the format; uid (4, 7 or 10 bytes), block (a data block, 1 to 63) and
// held (16 bytes) are needed; pid is the run that wrote it (while that process runs, the
// entry is its own, not one left behind); port and written are for the operator. Anything
// else makes the file one this version does not read: it is reported and left as it is.
#pragma once

#include <string>
#include <vector>

#include "check/check_run.h"

struct JournalEntry {
    ByteList uid;
    int block = 0;
    ByteList held;       // what the block held before the check wrote it
    long pid = 0;        // the process that wrote it, 0 when not known
    std::string port;    // where the check ran
    std::string written; // when, ISO 8601 UTC
};

// The portable part: names and text.
std::string journal_file_name(const ByteList& uid, int block, long pid, int count);
std::string journal_text(const JournalEntry& entry);
// false with why in error (the line at fault).
bool parse_journal(const std::string& text, JournalEntry* entry, std::string* error);
// The command that writes the block back by hand.
std::string write_back_command(const JournalEntry& entry);

// An entry found in the journal's directory: read, or why it could not be.
struct PendingEntry {
    std::string path;
    bool readable = false;
    bool live = false;   // its process still runs (another module's check): neither put back nor said
    JournalEntry entry;
    std::string why;
};
// Every entry in the journal's directory; false with why in error when there is no
// directory to look in (then none is pending as far as the program can know).
bool journal_pending(std::vector<PendingEntry>* pending, std::string* error);
// Records the entry on the disk before the block is written: its path, or "" with why in
// error.
std::string journal_record(const JournalEntry& entry, std::string* error);
// Takes the entry off once the restore was read back. false with why in error.
bool journal_clear(const std::string& path, std::string* error);

// The entries left by runs cut off, each put back when its card is in the field (first,
// before the battery), else said: notes get one line each for the operator.
void restore_from_journal(ReaderLink& link, const CheckOptions& options, std::vector<std::string>& notes);
