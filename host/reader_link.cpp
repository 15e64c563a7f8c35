// The waiting link: one command out, then reads through the window's parser until its
// answer, a bad checksum or the time-out.
#include "host/reader_link.h"

#include <algorithm>
#include <cstring>

namespace {

enum {
    SLICE_MS = 10,         // one receive tick, as the window's timer runs them
    STALE_READS_MAX = 64,  // reads of what is already waiting, at most, before a command
    ON_ITS_WAY_MS = 3,     // a partial frame whose bytes came this recently is still coming
    SECOND_ANSWER_MS = 2,  // at the end of a run, how long a second answer may take to begin
    SETTLE_TIMES_MAX = 4,  // how many quiet spells a line that never goes quiet is given
};

// What the parser hands on during one read goes here, answers and checksum errors in order.
struct Collecting {
    const ReaderLink* link;
    std::vector<LinkAnswer>* out;
    double read_at_ms;  // when the read came, the time of every frame it completes
    double byte_arrived_by_ms;  // by when the byte being fed came
};

LinkAnswer empty_answer(int result) {
    LinkAnswer answer;
    answer.result = result;
    answer.status = 0;
    answer.ms = 0;
    return answer;
}

void record(const Collecting& c, int result, const ResponseFrame* frame) {
    LinkAnswer answer = empty_answer(result);
    if (frame != nullptr) {
        answer.status = frame->status;
        answer.data.assign(frame->data, frame->data + frame->data_count);
    }
    answer.ms = c.read_at_ms - c.link->sent_ms;
    answer.code = c.link->last_code;
    const uint32_t length = frame != nullptr ? frame->length + 3u : c.link->parser.buffer[1] + 3u;
    answer.began_ms = frame_began_by_ms(c.link->frame_began_ms, c.byte_arrived_by_ms, length, c.link->baud);
    c.out->push_back(answer);
}

void on_frame(void* context, const ResponseFrame& frame) {
    record(*static_cast<Collecting*>(context), LINK_ANSWER, &frame);
}
void on_checksum_error(void* context) {
    record(*static_cast<Collecting*>(context), LINK_CHECKSUM, nullptr);
}
const FrameHandler HANDLER = {on_frame, on_checksum_error};

// One receive tick: the idle countdown, then one read of up to wait_ms through the parser.
// The frames it completes go to out, each with the time its first byte came by.
int tick(ReaderLink& link, int wait_ms, std::vector<uint8_t>& received,
         std::vector<LinkAnswer>& out) {
    parser_idle_tick(link.parser);
    if (link.transcript) transcript_tick(*link.transcript);
    ReadChunk chunk;
    if (serial_read(link.port, chunk, wait_ms) != 0) return LINK_PORT_ERROR;
    const double now = link_clock_ms();
    if (link.transcript) transcript_read(*link.transcript, chunk.data, chunk.count, now);
    if (chunk.count == 0) return LINK_ANSWER;
    received.insert(received.end(), chunk.data, chunk.data + chunk.count);
    link.last_read_ms = now;
    Collecting collecting = {&link, &out, now, now};
    // Byte by byte, to know where in the read each frame began and ended.
    for (uint32_t i = 0; i < chunk.count; ++i) {
        collecting.byte_arrived_by_ms = arrived_by_ms(now, chunk.count - 1 - i, link.baud);
        if (link.parser.position == 0 && chunk.data[i] == FRAME_STX) link.frame_began_ms = collecting.byte_arrived_by_ms;
        parser_feed(link.parser, chunk.data + i, 1, &collecting, HANDLER);
    }
    return LINK_ANSWER;
}

// The wait of the next read before deadline: one tick, or what is left of the last one.
// 0 once the deadline has passed.
int slice_ms(double deadline, int slice = SLICE_MS) {
    const double left = deadline - link_clock_ms();
    if (left <= 0) return 0;
    return left < slice ? (int)left + 1 : slice;
}

// Frames found now answer the last command: late once it timed out.
void mark_late(std::vector<LinkAnswer>& frames, size_t from, bool late) {
    for (size_t i = from; i < frames.size(); ++i) frames[i].late = late;
}

// After a time-out: ticks until the line has been quiet for the parser's idle limit or the
// time-out, whichever is shorter, so that the late answer is read here, not as the next one.
int wait_for_quiet(ReaderLink& link, std::vector<LinkAnswer>& frames) {
    const int quiet_ms = std::min((int)IDLE_TICKS * SLICE_MS, link.out_of_step_ms);
    const double give_up = link_clock_ms() + (double)quiet_ms * SETTLE_TIMES_MAX;
    double quiet_from = link_clock_ms();
    std::vector<uint8_t> received;
    for (;;) {
        const double now = link_clock_ms();
        const double until = std::min(quiet_from + quiet_ms, give_up);
        if (now >= until) break;
        const size_t before = received.size();
        if (tick(link, slice_ms(until), received, frames) != LINK_ANSWER) return LINK_PORT_ERROR;
        if (received.size() > before) quiet_from = link_clock_ms();
    }
    return LINK_ANSWER;
}

// A partial frame whose bytes are still coming (a second answer right behind the first) is
// let in, as long as its bytes keep coming; one that stalled is dropped.
int finish_partial(ReaderLink& link, std::vector<LinkAnswer>& frames) {
    std::vector<uint8_t> received;
    while (link.parser.position != 0 && link_clock_ms() - link.last_read_ms < ON_ITS_WAY_MS) {
        const double until = link.last_read_ms + ON_ITS_WAY_MS + line_ms(link.baud, 1);
        if (tick(link, slice_ms(until, 1), received, frames) != LINK_ANSWER) return LINK_PORT_ERROR;
    }
    if (link.parser.position != 0) {
        // Bytes of a frame begun before this command cannot start its answer.
        link.parser.position = 0;
        if (link.transcript) transcript_drop_partial(*link.transcript);
    }
    return LINK_ANSWER;
}

// Puts the line back in step before a command or at the end of a run: after a time-out the
// quiet wait; then what is already waiting, and the frame still on its way. The frames go
// to out, marked late when the last command had timed out.
int settle(ReaderLink& link, std::vector<LinkAnswer>& out) {
    const size_t from = out.size();
    const bool late = link.out_of_step;
    int result = LINK_ANSWER;
    if (link.out_of_step) result = wait_for_quiet(link, out);
    link.out_of_step = false;
    std::vector<uint8_t> received;
    for (int i = 0; result == LINK_ANSWER && i < STALE_READS_MAX; ++i) {
        const size_t before = received.size();
        result = tick(link, 0, received, out);
        if (received.size() == before) break;
    }
    if (result == LINK_ANSWER) result = finish_partial(link, out);
    mark_late(out, from, late);
    return result;
}

// Writes the bytes, then ticks until the first frame or the time-out.
LinkAnswer send_and_wait(ReaderLink& link, const uint8_t* bytes, uint32_t n, int timeout_ms) {
    LinkAnswer answer = empty_answer(LINK_TIMEOUT);
    answer.sent.assign(bytes, bytes + n);
    answer.code = n >= 3 ? bytes[2] : 0;
    link.pending.clear();
    // However late it was attached, the transcript judges frames by the link's rate.
    if (link.transcript) transcript_line_rate(*link.transcript, link.baud);
    const bool had_command = link.command_out;
    const bool last_late = link.out_of_step;
    // Before a first command, what waits answers nothing: the transcript has it, no answer.
    std::vector<LinkAnswer> answering_nothing;
    if (settle(link, had_command ? answer.earlier : answering_nothing) != LINK_ANSWER) {
        answer.result = LINK_PORT_ERROR;
        return answer;
    }
    const double earlier_sent = link.sent_ms;
    const uint8_t earlier_code = link.last_code;
    const double start = link_clock_ms();
    link.sent_ms = start;
    if (serial_write(link.port, bytes, n) != 0) {
        answer.result = LINK_PORT_ERROR;
        answer.ms = link_clock_ms() - start;
        return answer;
    }
    if (link.transcript) transcript_written(*link.transcript, bytes, n, start);
    link.command_out = true;
    link.last_code = answer.code;
    // The module hears the command once its last byte is through.
    link.answer_from_ms = start + line_ms(link.baud, n);
    const double deadline = start + timeout_ms;
    std::vector<LinkAnswer> frames;
    bool answered = false;
    for (int wait; !answered && (wait = slice_ms(deadline)) > 0;) {
        frames.clear();
        if (tick(link, wait, answer.received, frames) != LINK_ANSWER) {
            answer.result = LINK_PORT_ERROR;
            break;
        }
        for (LinkAnswer& frame : frames) {
            if (frame.began_ms < link.answer_from_ms) {
                if (!had_command) continue;  // nothing asked for it: the transcript has it
                frame.code = earlier_code;
                frame.late = last_late;
                frame.ms += start - earlier_sent;
                answer.earlier.push_back(frame);
            } else if (!answered) {
                answered = true;
                answer.result = frame.result;
                answer.status = frame.status;
                answer.data = frame.data;
                answer.ms = frame.ms;
                answer.began_ms = frame.began_ms;
            } else {
                answer.extra.push_back(frame);
            }
        }
    }
    if (answered) {
        link.pending = answer.extra;
        return answer;
    }
    answer.ms = link_clock_ms() - start;
    if (answer.result == LINK_TIMEOUT) {
        link.out_of_step = true;
        link.out_of_step_ms = timeout_ms;
        if (link.transcript) transcript_gave_up(*link.transcript);
    }
    return answer;
}

}  // namespace

double link_clock_ms() { return transcript_clock_ms(); }

const char* link_error_word(int result) {
    switch (result) {
    case LINK_TIMEOUT: return "timeout";
    case LINK_CHECKSUM: return "checksum";
    case LINK_PORT_ERROR: return "port";
    case LINK_TOO_LONG: return "too long";
    }
    return "";
}

bool link_port_number(const char* text, int* n) {
    if (strlen(text) != 4) return false;
    const char com[] = "COM";
    for (int i = 0; i < 3; ++i)
        if ((text[i] & ~0x20) != com[i]) return false;
    if (text[3] < '1' || text[3] > '0' + PORT_COUNT) return false;
    *n = text[3] - '0';
    return true;
}

int link_open(ReaderLink& link, const char* port, uint32_t baud, std::string& error) {
    int n = 0;
    // The whole name, however long: a name cut to fit would open whatever its start names.
    const std::string path = link_port_number(port, &n) ? port_device_path(n) : std::string(port);
    link_close(link);
    const int result = serial_open(link.port, path.c_str(), baud, 0, 8, 0);
    if (result != 0) {
        error = port_error_text();
        return result;
    }
    link.baud = baud;
    link.parser = FrameParser{};
    link.pending.clear();
    link.command_out = false;
    link.out_of_step = false;
    link.last_code = 0;
    if (link.transcript) transcript_line_rate(*link.transcript, baud);
    // What is waiting on the line answers nothing this opening sent: the first command's
    // settling reads it, into the transcript attached by then, and drops it.
    return 0;
}

void link_close(ReaderLink& link) {
    if (link.port.handle != PORT_EMPTY) serial_close(link.port);
}

LinkAnswer link_command(ReaderLink& link, uint8_t code, const uint8_t* data, uint32_t count,
                        int timeout_ms) {
    uint8_t frame[FRAME_BUFFER_SIZE];
    const uint32_t n = build_frame(code, count, data, frame);
    if (n == 0) return empty_answer(LINK_TOO_LONG);
    return send_and_wait(link, frame, n, timeout_ms);
}

LinkAnswer link_raw(ReaderLink& link, const uint8_t* bytes, uint32_t n, int timeout_ms) {
    return send_and_wait(link, bytes, n, timeout_ms);
}

std::vector<LinkAnswer> link_drain(ReaderLink& link, int ms) {
    std::vector<LinkAnswer> frames;
    frames.swap(link.pending);
    const double deadline = link_clock_ms() + ms;
    for (int wait; (wait = slice_ms(deadline)) > 0;) {
        std::vector<uint8_t> received;
        const size_t before = frames.size();
        if (tick(link, wait, received, frames) != LINK_ANSWER) break;
        if (frames.size() > before) frames[before].received = received;
    }
    for (LinkAnswer& frame : frames) frame.late = link.out_of_step;
    return frames;
}

std::vector<LinkAnswer> link_settle(ReaderLink& link) {
    std::vector<LinkAnswer> frames;
    link.pending.clear();
    if (link.port.handle == PORT_EMPTY || !link.command_out) return frames;
    if (!link.out_of_step) {
        // A second answer follows the first within a byte time or two.
        const double until = link_clock_ms() + line_ms(link.baud, 2) + SECOND_ANSWER_MS;
        std::vector<uint8_t> received;
        for (int wait; (wait = slice_ms(until, 1)) > 0;)
            if (tick(link, wait, received, frames) != LINK_ANSWER) return frames;
    }
    settle(link, frames);
    return frames;
}
