// Text the simulator writes (field-command output, the trace, messages) without ever
// waiting for its reader: what cannot be written at once is kept, up to a bound, and
// written when the reader makes room; beyond the bound whole pieces are dropped and
// counted. The serial line is served the same whether anybody reads or not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum { TEXT_PENDING_MAX = 65536 };  // bytes kept for a reader that does not read

struct TextOutput {
    int fd = -1;          // -1: nowhere
    bool own_fd = false;  // opened here: closed by output_close
    bool socket = false;  // written with send(), which can be told not to wait
    std::string pending;  // kept until the reader makes room
    uint64_t dropped = 0; // lines that did not fit (a piece without a line end counts as one)
};

// Standard output or error: pipes and terminals get a descriptor of their own that never
// waits, so the shared one keeps its flags.
void output_attach(TextOutput* output, int fd);
// A file to write (created or emptied); false if it cannot be opened.
bool output_open(TextOutput* output, const std::string& path);
// Keeps text to write; writes what the reader takes now. Text that would make more than
// TEXT_PENDING_MAX wait is dropped whole, and its lines counted.
void output_text(TextOutput* output, const std::string& text);
// Writes what the reader takes now.
void output_flush(TextOutput* output);
bool output_waiting(const TextOutput& output);
// Gives the reader up to wait_ms to take what is kept, then lets go of the descriptor.
void output_close(TextOutput* output, int wait_ms);
