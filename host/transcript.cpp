#include "host/transcript.h"

#include <cerrno>
#include <chrono>

#include "host/answer_decode.h"
#include "host/line_time.h"

double transcript_clock_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

static void write_line(Transcript& t, char direction, const uint8_t* bytes, uint32_t n,
                       const std::string& meaning) {
    if (t.file == nullptr) return;
    const double ms = transcript_clock_ms() - t.start_ms;
    const std::string hex = hex_bytes(bytes, n);
    // Flushed line by line, so a crash keeps what came before.
    if ((fprintf(t.file, "%10.3f %c  %s  %s\n", ms, direction, hex.c_str(), meaning.c_str()) < 0 ||
         fflush(t.file) != 0) &&
        t.error == 0)
        t.error = errno ? errno : EIO;
}

void transcript_start(Transcript& t, FILE* file) {
    t = Transcript{};
    t.file = file;
    t.start_ms = transcript_clock_ms();
}

bool transcript_open(Transcript& t, const char* path) {
    FILE* file = fopen(path, "wb");
    if (file == nullptr) return false;
    transcript_start(t, file);
    t.owned = true;
    return true;
}

bool transcript_file_begin(TranscriptFile& log) {
    if (!output_begin(log.file)) {
        log.transcript.error = log.file.error;
        return false;
    }
    transcript_start(log.transcript, log.file.file);
    return true;
}

int transcript_file_close(TranscriptFile& log) {
    // The transcript's first failed write, else the file's own flush and close.
    const int failed = transcript_close(log.transcript);
    if (failed != 0 && log.file.error == 0) log.file.error = failed;
    return output_close(log.file);
}

enum { OUTSIDE_LINE_MAX = 64 };  // bytes outside frames on one line, at most

static void flush_outside(Transcript& t) {
    if (t.outside.empty()) return;
    write_line(t, '<', t.outside.data(), (uint32_t)t.outside.size(), "bytes outside frames");
    t.outside.clear();
}

int transcript_close(Transcript& t) {
    flush_outside(t);
    if (t.file != nullptr) {
        if (fflush(t.file) != 0 && t.error == 0) t.error = errno;
        if (t.owned && fclose(t.file) != 0 && t.error == 0) t.error = errno;
    }
    const int error = t.error;
    t.file = nullptr;
    t.owned = false;
    return error;
}

// STX, LEN, LEN bytes and CHK: a frame of LEN 0 is one too.
static bool well_formed(const uint8_t* frame, uint32_t n) {
    return n >= 3 && frame[0] == FRAME_STX && n == frame[1] + 3u;
}

static bool checksum_matches(const uint8_t* frame, uint32_t n) {
    return frame_checksum(frame + 1, n - 2) == frame[n - 1];
}

std::string command_frame_meaning(const uint8_t* frame, uint32_t n) {
    if (!well_formed(frame, n)) return "malformed frame";
    if (!checksum_matches(frame, n)) return "bad CHK";
    if (n == 3) return "no command (LEN 0)";
    const char* name = reader_command_name(frame[2]);
    std::string text = name ? name : "unknown command";
    const std::string fields = fields_text(decode_command_fields(frame[2], frame + 3, n - 4));
    if (!fields.empty()) text += "  " + fields;
    return text;
}

std::string answer_frame_meaning(uint8_t code, const ResponseFrame& frame, const char* status_word) {
    char head[16];
    snprintf(head, sizeof head, "status %02X", frame.status);
    std::string meaning = head;
    if (status_word) meaning += std::string(" (") + status_word + ")";
    const std::string fields =
        fields_text(decode_answer_fields(code, frame.status, frame.data, frame.data_count));
    if (!fields.empty()) meaning += "  " + fields;
    return meaning;
}

std::string answer_bytes_meaning(uint8_t code, const uint8_t* frame, uint32_t n, const char* status_word) {
    if (!well_formed(frame, n)) return "malformed frame";
    if (!checksum_matches(frame, n)) return "checksum error";
    ResponseFrame response;
    response.length = frame[1];
    response.status = frame[2];  // with LEN 0, the CHK
    response.data_count = response.length >= 1 ? response.length - 1u : 0u;
    response.data = frame + 3;
    return answer_frame_meaning(code, response, status_word);
}

void transcript_line_rate(Transcript& t, uint32_t baud) { t.baud = baud; }

void transcript_written(Transcript& t, const uint8_t* bytes, uint32_t n, double sent_ms) {
    if (n == 0) return;
    flush_outside(t);
    write_line(t, '>', bytes, n, command_frame_meaning(bytes, n));
    t.earlier_code = t.last_code;
    t.earlier_out = t.command_out;
    t.earlier_gave_up = t.gave_up;
    t.answer_from_ms = sent_ms < 0 ? 0 : sent_ms + line_ms(t.baud, n);
    t.last_code = n >= 3 ? bytes[2] : 0;
    t.command_out = true;
    t.answers = 0;
    t.gave_up = false;
}

static std::string role_to(uint8_t code, const char* what) {
    const char* name = reader_command_name(code);
    return std::string(what) + (name ? name : "the command before") + "  ";
}

// What a frame is to the command before it: its answer, a second one, or a late one. A
// frame begun before the command could have reached the module answers the one before.
// code is set to the command it answers.
static std::string answer_role(Transcript& t, uint32_t length, uint8_t* code) {
    // As the link bounds it.
    const double began = frame_began_by_ms(t.frame_began_ms, t.byte_arrived_ms, length, t.baud);
    if (t.command_out && began < t.answer_from_ms) {
        *code = t.earlier_code;
        if (!t.earlier_out) return "not an answer to any command  ";
        return role_to(t.earlier_code, t.earlier_gave_up ? "late answer to " : "extra answer to ");
    }
    *code = t.last_code;
    const char* name = reader_command_name(t.last_code);
    const std::string command = name ? name : "the last command";
    std::string role;
    if (!t.command_out)
        role = "not an answer to any command  ";
    else if (t.gave_up)
        role = "late answer to " + command + "  ";
    else if (t.answers > 0)
        role = "extra answer to " + command + "  ";
    ++t.answers;
    return role;
}

static void framed(void* context, const ResponseFrame& frame) {
    Transcript& t = *static_cast<Transcript*>(context);
    // The frame's bytes are in the framer's buffer: STX LEN payload CHK.
    uint8_t code = 0;
    const std::string role = answer_role(t, frame.length + 3u, &code);
    write_line(t, '<', t.framer.buffer, frame.length + 3u, role + answer_frame_meaning(code, frame));
}

static void framed_bad(void* context) {
    Transcript& t = *static_cast<Transcript*>(context);
    uint8_t code = 0;
    const std::string role = answer_role(t, t.framer.buffer[1] + 3u, &code);
    write_line(t, '<', t.framer.buffer, t.framer.buffer[1] + 3u, role + "checksum error");
}

static const FrameHandler FRAMED = {framed, framed_bad};

void transcript_tick(Transcript& t) {
    const uint8_t held = t.framer.position;
    parser_idle_tick(t.framer);
    if (held > 0 && t.framer.position == 0)
        write_line(t, '<', t.framer.buffer, held, "partial frame dropped");
}

void transcript_read(Transcript& t, const uint8_t* bytes, uint32_t n, double read_ms) {
    if (read_ms < 0) read_ms = transcript_clock_ms();
    // Byte by byte, to tell the bytes the parser hunts past from the frames.
    for (uint32_t i = 0; i < n; ++i) {
        if (t.framer.position == 0 && bytes[i] != FRAME_STX) {
            t.outside.push_back(bytes[i]);
            // A parser fed nothing but a hunted byte only renews its countdown.
            t.framer.idle_countdown = IDLE_TICKS;
            continue;
        }
        t.byte_arrived_ms = arrived_by_ms(read_ms, n - 1 - i, t.baud);
        if (t.framer.position == 0) {
            flush_outside(t);
            t.frame_began_ms = t.byte_arrived_ms;
        }
        parser_feed(t.framer, bytes + i, 1, &t, FRAMED);
    }
    // A run of bytes outside frames is one line, however many reads brought it: it ends
    // with a frame, a write, or a read that brings nothing.
    if (n == 0 || t.outside.size() >= OUTSIDE_LINE_MAX) flush_outside(t);
}

void transcript_drop_partial(Transcript& t) {
    const uint8_t held = t.framer.position;
    t.framer.position = 0;
    if (held > 0) write_line(t, '<', t.framer.buffer, held, "partial frame dropped");
}

void transcript_gave_up(Transcript& t) { t.gave_up = true; }
