#include "host/window_log.h"

#include "host/files.h"
#include "serial/serial_port.h"

Transcript window_transcript;
static OutputFile window_log_file;

std::string log_option(const char* command_line) {
    std::string text = command_line ? command_line : "";
    const std::string option = "--log";
    for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const bool starts = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t';
        size_t i = at + option.size();
        if (!starts || i >= text.size() || (text[i] != ' ' && text[i] != '\t')) continue;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i < text.size() && text[i] == '"') {
            const size_t end = text.find('"', i + 1);
            return text.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
        }
        return text.substr(i, text.find_first_of(" \t", i) - i);
    }
    return "";
}

static void tap_written(void* context, const uint8_t* bytes, uint32_t n) {
    transcript_written(*static_cast<Transcript*>(context), bytes, n);
}

// Each read of the window is one receive tick: the idle countdown runs before it.
static void tap_read(void* context, const uint8_t* bytes, uint32_t n) {
    Transcript& t = *static_cast<Transcript*>(context);
    transcript_tick(t);
    transcript_read(t, bytes, n);
}

bool window_log_open(const char* path) {
    window_log_close();
    // A regular file only: a device would take the transcript onto a line, a FIFO would
    // hold the window before it opens.
    std::string error;
    if (!output_open(window_log_file, path, &error)) return false;
    if (!output_begin(window_log_file)) {
        output_close(window_log_file);
        return false;
    }
    transcript_start(window_transcript, window_log_file.file);
    port_table.tap = {&window_transcript, tap_written, tap_read};
    return true;
}

void window_log_close() {
    port_table.tap = {nullptr, nullptr, nullptr};
    transcript_close(window_transcript);
    output_close(window_log_file);
}
