/*
 * Sends one error line, newline included, in a single write flushed at once.
 */
#include "cli/messages.h"

#include "host/escape.h"

void print_error(FILE* err, const std::string& message) {
    const std::string line = "vmr410: " + shown_text(message) + "\n";
    fwrite(line.data(), 1, line.size(), err);
    fflush(err);
}
