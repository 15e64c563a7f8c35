// The Windows console edits the line itself (arrows, F7 for its history): read plain lines.
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "cli/line_reader.h"
#include "host/interrupt.h"

void line_reader_open(LineReader& reader, const std::string& prompt, const std::string&) {
    reader.prompt = prompt;
}

int line_read(LineReader& reader, std::string* text) {
    fputs(reader.prompt.c_str(), reader.out);
    fflush(reader.out);
    text->clear();
    char buffer[1024];
    for (;;) {
        if (!fgets(buffer, sizeof buffer, stdin)) {
            // Ctrl-C ends the console's read with nothing; its handler runs on a thread of its
            // own, so give it a moment to take note before taking this for the end.
            if (!interrupt_asked()) Sleep(50);
            const bool cancelled = interrupt_asked() || (ferror(stdin) && !feof(stdin));
            clearerr(stdin);
            if (cancelled) {
                fputs("\n", reader.out);
                return LINE_CANCELLED;
            }
            return text->empty() ? LINE_END : LINE_READ;
        }
        *text += buffer;
        if (!text->empty() && text->back() == '\n') break;
    }
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    return LINE_READ;
}

int line_read_to_end(LineReader&, std::string* text) {
    text->clear();
    char buffer[1024];
    while (fgets(buffer, sizeof buffer, stdin)) *text += buffer;
    if (!interrupt_asked()) Sleep(50);  // the console's Ctrl-C handler runs on its own thread
    clearerr(stdin);
    return interrupt_asked() ? LINE_CANCELLED : LINE_READ;
}

void line_reader_remember(LineReader&, const std::string&) {}

void line_reader_close(LineReader&) {}
