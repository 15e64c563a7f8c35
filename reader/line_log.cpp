/*
 * Writes the window's frames to the transcript while passing the parser's results on unchanged.
 * One global record holds the open file, the time origin and the last command code, against which
 * a later answer is decoded. On receive, a private handler stands between the parser and the
 * caller's handler and logs each frame before handing it over.
 */
#include "reader/line_log.h"

#include "reader/transcript.h"

LineLog line_log = {nullptr, 0, 0};

static double log_ms() { return transcript_clock_ms() - line_log.start_ms; }

std::string log_option(const char* command_line) {
    std::string text = command_line ? command_line : "";
    const std::string option = "--log";
    // A match counts only as a whole word with a blank after it: in "--logs x --log a.txt" the hit
    // at 0 fails on the 's' and the search goes on to 9.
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

bool line_log_open(const char* path) {
    line_log_close();
    // A failed fopen leaves file null, which keeps logging off.
    line_log.file = fopen(path, "wb");
    line_log.start_ms = transcript_clock_ms();
    line_log.last_code = 0;
    return line_log.file != nullptr;
}

void line_log_close() {
    if (line_log.file) fclose(line_log.file);
    line_log.file = nullptr;
}

void line_log_sent(const uint8_t* frame, uint32_t n) {
    if (line_log.file == nullptr) return;
    line_log.last_code = n >= 3 ? frame[2] : 0;
    transcript_sent(line_log.file, log_ms(), frame, n);
}

// Needed with no file open too, since the parser's countdown runs inside this call.
void line_log_idle_tick(FrameParser& parser) { transcript_idle_tick(parser, line_log.file, log_ms()); }

// The frames go to the transcript on their way to the window's own handler.
static const FrameHandler* passed_to = nullptr;
static const FrameParser* logged_parser = nullptr;

static void logged_frame(void* context, const ResponseFrame& frame) {
    transcript_answer(line_log.file, log_ms(), line_log.last_code, frame.status, frame.data,
                      frame.data_count);
    passed_to->on_response_frame(context, frame);
}

static void logged_checksum_error(void* context) {
    // The bad frame is still in the buffer: STX LEN payload CHK.
    const uint8_t* bytes = logged_parser->buffer;
    transcript_bad_frame(line_log.file, log_ms(), TRANSCRIPT_CHECKSUM, bytes, bytes[1] + 3u);
    passed_to->on_checksum_error(context);
}

static const FrameHandler LOGGED = {logged_frame, logged_checksum_error};

void line_log_feed(FrameParser& parser, const uint8_t* bytes, uint32_t n, void* context,
                   const FrameHandler& handler) {
    if (line_log.file == nullptr) {
        parser_feed(parser, bytes, n, context, handler);
        return;
    }
    // Both pointers must be set before the parser runs, because the callbacks use them during the
    // feed.
    passed_to = &handler;
    logged_parser = &parser;
    parser_feed(parser, bytes, n, context, LOGGED);
}
