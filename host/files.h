// The files the tools write: outputs (transcripts, JUnit, JSON, HTML) are regular files
// opened before anything is sent, every write, flush and close checked. (Inputs are read
// by inputs/bounded_read.h, which the simulator shares.)
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// An output file. What it held stays until output_begin: a run that stops before it writes
// leaves an existing file as it was.
struct OutputFile {
    std::string path;
    FILE* file = nullptr;
    bool created = false;  // output_open made it: output_abandon removes it again
    bool begun = false;    // emptied for the new content
    int error = 0;         // errno of the first open, write, flush or close that failed
};

// Opens path for writing without emptying it; refuses what is not a regular file (a FIFO,
// a device, a directory) without waiting for a reader. false with why in error.
bool output_open(OutputFile& out, const std::string& path, std::string* error);
// Empties the file for its new content (once). false with out.error set.
bool output_begin(OutputFile& out);
// Begins if need be and writes; false with out.error set.
bool output_write(OutputFile& out, const std::string& text);
// Flushes and closes: 0, or the errno of the first failure since the open.
int output_close(OutputFile& out);
// Closes without writing: a file output_open made goes again, an existing one keeps what
// it held.
void output_abandon(OutputFile& out);
// "--json FILE: No space left on device"
std::string output_failure(const char* option, const OutputFile& out);

// Creates or truncates path with text, through the checks above. 0, or -1 with errno set.
int write_text_file(const char* path, const std::string& text);

// The platform's part (file_open_posix.cpp, file_open_win32.cpp): opens path for writing,
// creating it when missing (created set) and never emptying it; nullptr and errno set, or
// "not a regular file" in why, when it cannot or must not be written.
FILE* open_regular_output(const char* path, bool* created, std::string* why);
// Empties the open file. false with errno set.
bool truncate_output(FILE* file);
