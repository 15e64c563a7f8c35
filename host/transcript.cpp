#include "host/transcript.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "frames/answer_decode.h"
#include "frames/frame_meaning.h"

double transcript_clock_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

static void write_line(Transcript& t, char direction, const uint8_t* bytes, uint32_t n,
                       const std::string& meaning, double at_ms = -1) {
    if (t.file == nullptr) return;
    // A frame held for the link's word is written at its read's time, which may be before
    // a line written meanwhile: the times never go back.
    const double ms = std::max((at_ms < 0 ? transcript_clock_ms() : at_ms) - t.start_ms, t.last_ms);
    t.last_ms = ms;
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

static void write_held(Transcript& t);

int transcript_close(Transcript& t) {
    write_held(t);
    flush_outside(t);
    if (t.file != nullptr && fflush(t.file) != 0 && t.error == 0) t.error = errno;
    const int error = t.error;
    t.file = nullptr;
    return error;
}

void transcript_line_rate(Transcript& t, uint32_t baud) { t.baud = baud; }

void transcript_written(Transcript& t, const uint8_t* bytes, uint32_t n, double sent_ms) {
    if (n == 0) return;
    write_held(t);
    flush_outside(t);
    write_line(t, '>', bytes, n, command_frame_meaning(bytes, n));
    t.earlier_code = t.last_code;
    t.earlier_out = t.command_out;
    t.earlier_gave_up = t.gave_up;
    t.sent_ms = sent_ms < 0 ? transcript_clock_ms() : sent_ms;
    t.last_code = n >= 3 ? bytes[2] : 0;
    t.command_out = true;
    t.answers = 0;
    t.gave_up = false;
}

static std::string role_to(uint8_t code, const char* what) {
    const char* name = reader_command_name(code);
    return std::string(what) + (name ? name : "the command before") + "  ";
}

// What a frame is to the commands, by the transcript's own reading of the line: a frame
// whose first byte was read before the last command went out answers the one before;
// any other answers the last command (its answer, a second one, or a late one). code is
// set to the command it answers.
static std::string answer_role(Transcript& t, uint8_t* code) {
    if (t.command_out && t.frame_read_ms < t.sent_ms) {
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

// The bytes of a whole frame (STX LEN payload CHK) with its role: the meaning of a good
// one, or its checksum error.
static std::string frame_meaning(uint8_t code, const uint8_t* frame, uint32_t n) {
    return frame_checksum_matches(frame, n) ? answer_bytes_meaning(code, frame, n) : "checksum error";
}

static void write_frame(Transcript& t, const uint8_t* frame, uint32_t n, double at_ms) {
    uint8_t code = 0;
    const std::string role = answer_role(t, &code);
    write_line(t, '<', frame, n, role + frame_meaning(code, frame, n), at_ms);
}

// Frames the link never judged (it went away), by the transcript's own reading.
static void write_held(Transcript& t) {
    for (const Transcript::Held& frame : t.held) write_frame(t, frame.bytes.data(), (uint32_t)frame.bytes.size(), frame.ms);
    t.held.clear();
}

enum { HELD_MAX = 64 };  // frames waiting for the link's word, at most

static void framed_bytes(Transcript& t, uint32_t n) {
    if (t.judged_by_link) {
        if (t.held.size() >= HELD_MAX) {
            write_frame(t, t.held.front().bytes.data(), (uint32_t)t.held.front().bytes.size(), t.held.front().ms);
            t.held.erase(t.held.begin());
        }
        t.held.push_back(Transcript::Held{std::vector<uint8_t>(t.framer.buffer, t.framer.buffer + n), t.read_ms});
        return;
    }
    write_frame(t, t.framer.buffer, n, t.read_ms);
}

// The frame's bytes are in the framer's buffer: STX LEN payload CHK.
static void framed(void* context, const ResponseFrame& frame) {
    Transcript& t = *static_cast<Transcript*>(context);
    framed_bytes(t, frame.length + 3u);
}

static void framed_bad(void* context) {
    Transcript& t = *static_cast<Transcript*>(context);
    framed_bytes(t, t.framer.buffer[1] + 3u);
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
    t.read_ms = read_ms;
    // Byte by byte, to tell the bytes the parser hunts past from the frames.
    for (uint32_t i = 0; i < n; ++i) {
        if (t.framer.position == 0 && bytes[i] != FRAME_STX) {
            t.outside.push_back(bytes[i]);
            // A parser fed nothing but a hunted byte only renews its countdown.
            t.framer.idle_countdown = IDLE_TICKS;
            continue;
        }
        if (t.framer.position == 0) {
            flush_outside(t);
            t.frame_read_ms = read_ms;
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

void transcript_judged_by_link(Transcript& t) { t.judged_by_link = true; }

void transcript_judge(Transcript& t, FrameRole role, uint8_t code, uint8_t other, bool early) {
    if (t.held.empty()) return;
    const Transcript::Held frame = t.held.front();
    t.held.erase(t.held.begin());
    std::string text;
    switch (role) {
    case ROLE_ANSWER: break;
    case ROLE_EXTRA: text = role_to(code, "extra answer to "); break;
    case ROLE_LATE: text = role_to(code, "late answer to "); break;
    case ROLE_NOTHING: text = "not an answer to any command  "; break;
    case ROLE_UNSURE: {
        const char* before = reader_command_name(other);
        text = role_to(code, "answer to ");
        text.insert(text.size() - 2, std::string(" or to ") + (before ? before : "the command before") +
                                         ", the line cannot tell");
        break;
    }
    }
    if (early) text += "early for the rate  ";
    const uint32_t n = (uint32_t)frame.bytes.size();
    write_line(t, '<', frame.bytes.data(), n, text + frame_meaning(code, frame.bytes.data(), n), frame.ms);
}
