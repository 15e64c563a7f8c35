// The prompt's input: a line at a time, with line editing and history where the system
// offers a library for them (libedit: Up and Down, Ctrl-R, the history file kept between
// runs), the console's own editing and history on Windows, plain lines when standard input
// or output is no terminal. Ctrl-C cancels the line being typed. One header; the build
// picks line_reader_edit.cpp or line_reader_win32.cpp.
#pragma once

#include <cstdio>
#include <string>

struct LineReader {
    void* editor = nullptr;    // the backend's editor, null for plain lines
    void* history = nullptr;   // its history, null for none
    std::string history_file;  // "" for none
    std::string prompt;
    FILE* out = stdout;        // where plain lines' prompt goes
};

enum LineResult {
    LINE_READ,       // text holds the line, without its newline
    LINE_CANCELLED,  // Ctrl-C: the line was dropped
    LINE_END,        // Ctrl-D (Ctrl-Z on Windows), or the end of the input
};

// history_file: where the history is kept, "" for nowhere (its folder is made if missing).
void line_reader_open(LineReader& reader, const std::string& prompt, const std::string& history_file);
int line_read(LineReader& reader, std::string* text);
// Everything up to the end of the input (Ctrl-D), for a script typed at the prompt; the
// prompt reads on afterwards. LINE_READ, or LINE_CANCELLED when Ctrl-C dropped it.
int line_read_to_end(LineReader& reader, std::string* text);
// A line worth keeping in the history (the backend keeps it, and its file, up to date).
void line_reader_remember(LineReader& reader, const std::string& text);
void line_reader_close(LineReader& reader);
