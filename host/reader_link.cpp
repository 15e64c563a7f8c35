// The waiting link: one command out, then reads through the window's parser until its
// answer, a bad checksum, the time-out or a request to stop.
#include "host/reader_link.h"

#include <algorithm>
#include <cstring>

#include "host/stop_signal.h"

namespace {

enum {
    SLICE_MS = 10,         // one receive tick, as the window's timer runs them
    STALE_READS_MAX = 64,  // reads of what is already waiting, at most, before a command
    ON_ITS_WAY_MS = 3,     // a partial frame whose bytes came this recently is still coming
    SECOND_ANSWER_MS = 2,  // at the end of a run, how long a second answer may take to begin
    SETTLE_TIMES_MAX = 2,  // how many quiet spells a line that never goes quiet is given
    // After an early frame, how long past the time an answer as long could be in at the
    // nominal rate the link listens for this command's own: while the line's pace is not
    // known, briefly; once it has kept its rate, for as long as a module may think.
    EARLY_LISTEN_MS = 2,
    EARLY_LISTEN_KEPT_MS = 20,
    LONGEST_FRAME = 258,    // STX, LEN 255, 255 bytes, CHK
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
    answer.early = answer.began_ms < c.link->answer_from_ms;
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
// The frames it completes go to out, each with the time its first byte came by; the bytes
// to received, as far as LINK_RECEIVED_MAX.
int tick(ReaderLink& link, int wait_ms, std::vector<uint8_t>& received,
         std::vector<LinkAnswer>& out, uint32_t* count = nullptr) {
    if (count) *count = 0;
    if (link_stop_asked()) return LINK_STOPPED;
    parser_idle_tick(link.parser);
    if (link.transcript) transcript_tick(*link.transcript);
    ReadChunk chunk;
    if (serial_read(link.port, chunk, wait_ms) != 0) return LINK_PORT_ERROR;
    const double now = link_clock_ms();
    if (link.transcript) transcript_read(*link.transcript, chunk.data, chunk.count, now);
    if (chunk.count == 0) return link_stop_asked() ? LINK_STOPPED : LINK_ANSWER;
    if (count) *count = chunk.count;
    const size_t room = LINK_RECEIVED_MAX - std::min<size_t>(received.size(), LINK_RECEIVED_MAX);
    received.insert(received.end(), chunk.data, chunk.data + std::min<size_t>(room, chunk.count));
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

// Tells the transcript what each frame was, in the order the frames came.
void judge(ReaderLink& link, const std::vector<LinkAnswer>& frames, size_t from, FrameRole role,
           uint8_t code, uint8_t other = 0) {
    if (!link.transcript) return;
    for (size_t i = from; i < frames.size(); ++i) transcript_judge(*link.transcript, role, code, other, false);
}

// Frames found now answer the last command (late once it timed out), or nothing when no
// command went out: the transcript is told so.
void judge_before(ReaderLink& link, std::vector<LinkAnswer>& frames, size_t from, bool late) {
    for (size_t i = from; i < frames.size(); ++i) frames[i].late = late;
    judge(link, frames, from, !link.command_out ? ROLE_NOTHING : late ? ROLE_LATE : ROLE_EXTRA, link.last_code);
}

// After a time-out: ticks until the line has been quiet for the parser's idle limit or the
// time-out, whichever is shorter, so that the late answer is read here, not as the next
// one's; a line that never goes quiet is given a few such spells.
int wait_for_quiet(ReaderLink& link, std::vector<LinkAnswer>& frames) {
    const int quiet_ms = std::min((int)IDLE_TICKS * SLICE_MS, link.out_of_step_ms);
    const double give_up = link_clock_ms() + (double)quiet_ms * SETTLE_TIMES_MAX;
    double quiet_from = link_clock_ms();
    std::vector<uint8_t> received;
    for (;;) {
        const double now = link_clock_ms();
        const double until = std::min(quiet_from + quiet_ms, give_up);
        if (now >= until || frames.size() >= LINK_FRAMES_MAX) break;
        received.clear();
        const int result = tick(link, slice_ms(until), received, frames);
        if (result != LINK_ANSWER) return result;
        if (!received.empty()) quiet_from = link_clock_ms();
    }
    return LINK_ANSWER;
}

// A partial frame whose bytes are still coming (a second answer right behind the first) is
// let in, as long as its bytes keep coming and a whole frame could still be on its way
// (within the time-out); one that stalled, or a line that streams bytes that never make a
// frame, is dropped.
int finish_partial(ReaderLink& link, std::vector<LinkAnswer>& frames, int timeout_ms) {
    const double give_up =
        link_clock_ms() + std::min<double>(timeout_ms, line_ms(link.baud, LONGEST_FRAME) + ON_ITS_WAY_MS);
    std::vector<uint8_t> received;
    while (link.parser.position != 0 && link_clock_ms() - link.last_read_ms < ON_ITS_WAY_MS &&
           link_clock_ms() < give_up && frames.size() < LINK_FRAMES_MAX) {
        const double until = std::min(link.last_read_ms + ON_ITS_WAY_MS + line_ms(link.baud, 1), give_up);
        received.clear();
        const int result = tick(link, slice_ms(until, 1), received, frames);
        if (result != LINK_ANSWER) return result;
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
int settle(ReaderLink& link, std::vector<LinkAnswer>& out, int timeout_ms) {
    const size_t from = out.size();
    const bool late = link.out_of_step;
    int result = LINK_ANSWER;
    if (link.out_of_step) result = wait_for_quiet(link, out);
    std::vector<uint8_t> received;
    for (int i = 0; result == LINK_ANSWER && i < STALE_READS_MAX && out.size() - from < LINK_FRAMES_MAX; ++i) {
        uint32_t count = 0;
        result = tick(link, 0, received, out, &count);
        if (count == 0) break;
    }
    if (result == LINK_ANSWER) result = finish_partial(link, out, timeout_ms);
    judge_before(link, out, from, late);
    if (result == LINK_ANSWER) link.out_of_step = false;
    return result;
}

// How long the link listens on after the first frame read after a command, for a second:
// after a time-out the command before may still be answering, so for as long as the quiet
// wait (its late answer, then this one's, are both read here rather than the second taken
// by the next command); after a frame that began before the command could have crossed
// the line, on a line not known to answer early, until this command's own answer could be
// in (on a UART the early frame is the one before's second answer); else only what is
// already there.
double listen_until(const ReaderLink& link, const LinkAnswer& first, bool after_timeout, double deadline) {
    const double now = link_clock_ms();
    if (after_timeout) return std::min(deadline, now + std::min<double>(IDLE_TICKS * SLICE_MS, link.timeout_ms));
    if (!first.early || link.pace == PACE_FAST) return now;
    const uint32_t length = (uint32_t)first.data.size() + 4u;
    const int thinking = link.pace == PACE_KEPT ? EARLY_LISTEN_KEPT_MS : EARLY_LISTEN_MS;
    return std::min(deadline, std::max(now, link.answer_from_ms + line_ms(link.baud, length) + thinking));
}

// Writes the bytes, then ticks until the first frame or the time-out, listens on as
// listen_until says, and judges whose the frames read after the write are.
LinkAnswer send_and_wait(ReaderLink& link, const uint8_t* bytes, uint32_t n, int timeout_ms) {
    LinkAnswer answer = empty_answer(LINK_TIMEOUT);
    answer.sent.assign(bytes, bytes + n);
    answer.code = n >= 3 ? bytes[2] : 0;
    link.pending.clear();
    // However late it was attached, the transcript judges frames by the link's word.
    if (link.transcript) {
        transcript_line_rate(*link.transcript, link.baud);
        transcript_judged_by_link(*link.transcript);
    }
    const bool had_command = link.command_out;
    const bool last_late = link.out_of_step;
    link.timeout_ms = timeout_ms;
    // Before a first command, what waits answers nothing: the transcript has it, no answer.
    std::vector<LinkAnswer> answering_nothing;
    const int settled = settle(link, had_command ? answer.earlier : answering_nothing, timeout_ms);
    if (settled != LINK_ANSWER) {
        answer.result = settled;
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
    // The module hears the command once its last byte is through; the time-out counts
    // from there, so that a long command at a slow rate can still be answered in time.
    link.answer_from_ms = start + line_ms(link.baud, n);
    const double deadline = std::max(link_clock_ms(), link.answer_from_ms) + timeout_ms;
    std::vector<LinkAnswer> window;  // every frame read after the write, in order
    int result = LINK_TIMEOUT;
    while (window.empty()) {
        const int wait = slice_ms(deadline);
        if (wait == 0) break;
        const int got = tick(link, wait, answer.received, window);
        if (got != LINK_ANSWER) {
            result = got;
            break;
        }
    }
    if (window.empty()) {
        answer.result = result;
        answer.ms = link_clock_ms() - start;
        if (result == LINK_TIMEOUT || result == LINK_STOPPED) {
            // Its answer may still come: the next command waits for it first.
            link.out_of_step = true;
            link.out_of_step_ms = timeout_ms;
            if (link.transcript) transcript_gave_up(*link.transcript);
        }
        return answer;
    }
    // The answer is in: listening on ends early at a stop or a failed read, which the next
    // command meets.
    const double listen_end = listen_until(link, window[0], had_command && last_late, deadline);
    for (int got = LINK_ANSWER, wait; got == LINK_ANSWER && window.size() < 2 && (wait = slice_ms(listen_end)) > 0;)
        got = tick(link, wait, answer.received, window);
    for (int i = 0; i < STALE_READS_MAX && window.size() < LINK_FRAMES_MAX; ++i) {
        uint32_t count = 0;
        if (tick(link, 0, answer.received, window, &count) != LINK_ANSWER || count == 0) break;
    }

    const LinkAnswer& first = window[0];
    size_t taken = 0;  // the answer's place in the window
    if (window.size() >= 2) {
        if (first.early && !window[1].early && window[1].ms > first.ms && link.pace != PACE_FAST) {
            // On a line that keeps its rate, the early frame began before this command was
            // heard: the one before's. (Two frames of one read say nothing of each other's
            // times: the second was there when the first was read.)
            taken = 1;
        } else if (had_command && last_late) {
            // The one before timed out and may have been answering still: which frame is
            // whose, the line cannot say.
            answer.result = LINK_AMBIGUOUS;
            answer.unsure = window;
            answer.ms = window.back().ms;
            judge(link, window, 0, ROLE_UNSURE, answer.code, earlier_code);
            return answer;
        }
    }
    if (taken == 1) {
        LinkAnswer before = first;
        if (had_command) {
            before.code = earlier_code;
            before.late = last_late;
            before.ms += start - earlier_sent;
            answer.earlier.push_back(before);
        }
        if (link.transcript)
            transcript_judge(*link.transcript, !had_command ? ROLE_NOTHING : last_late ? ROLE_LATE : ROLE_EXTRA,
                             earlier_code, 0, false);
        window.erase(window.begin());
    }
    const LinkAnswer& own = window[0];
    answer.result = own.result;
    answer.status = own.status;
    answer.data = own.data;
    answer.ms = own.ms;
    answer.began_ms = own.began_ms;
    answer.early = own.early;
    answer.extra.assign(window.begin() + 1, window.end());
    if (link.transcript) {
        // Early is worth a note only on a line that otherwise keeps its rate.
        transcript_judge(*link.transcript, ROLE_ANSWER, answer.code, 0, own.early && link.pace == PACE_KEPT);
        judge(link, window, 1, ROLE_EXTRA, answer.code);
    }
    if (link.pace == PACE_UNKNOWN && own.result == LINK_ANSWER)
        link.pace = !own.early ? PACE_KEPT : window.size() == 1 && taken == 0 ? PACE_FAST : PACE_UNKNOWN;
    link.pending = answer.extra;
    return answer;
}

}  // namespace

double link_clock_ms() { return transcript_clock_ms(); }

bool link_stop_asked() { return stop_requested(); }

const char* link_error_word(int result) {
    switch (result) {
    case LINK_TIMEOUT: return "timeout";
    case LINK_CHECKSUM: return "checksum";
    case LINK_PORT_ERROR: return "port";
    case LINK_TOO_LONG: return "too long";
    case LINK_STOPPED: return "stopped";
    case LINK_AMBIGUOUS: return "ambiguous";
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
    link.pace = PACE_UNKNOWN;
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
    const size_t from = frames.size();
    const double deadline = link_clock_ms() + ms;
    for (int wait; frames.size() < LINK_FRAMES_MAX && (wait = slice_ms(deadline)) > 0;) {
        std::vector<uint8_t> received;
        const size_t before = frames.size();
        if (tick(link, wait, received, frames) != LINK_ANSWER) break;
        if (frames.size() > before) frames[before].received = received;
    }
    for (LinkAnswer& frame : frames) frame.late = link.out_of_step;
    judge_before(link, frames, from, link.out_of_step);
    return frames;
}

std::vector<LinkAnswer> link_settle(ReaderLink& link) {
    std::vector<LinkAnswer> frames;
    link.pending.clear();
    if (link.port.handle == PORT_EMPTY || !link.command_out) return frames;
    if (link_stop_asked()) {
        // The run ends at once, its summary last: what is already there goes to the
        // transcript, with no quiet wait.
        std::vector<uint8_t> received;
        for (int i = 0; i < STALE_READS_MAX && frames.size() < LINK_FRAMES_MAX; ++i) {
            uint32_t count = 0;
            if (tick(link, 0, received, frames, &count) != LINK_ANSWER || count == 0) break;
        }
        judge_before(link, frames, 0, link.out_of_step);
        frames.clear();
        return frames;
    }
    if (!link.out_of_step) {
        // A second answer follows the first within a byte time or two.
        const double until = link_clock_ms() + line_ms(link.baud, 2) + SECOND_ANSWER_MS;
        std::vector<uint8_t> received;
        for (int wait; frames.size() < LINK_FRAMES_MAX && (wait = slice_ms(until, 1)) > 0;)
            if (tick(link, wait, received, frames) != LINK_ANSWER) break;
        judge_before(link, frames, 0, false);
    }
    settle(link, frames, link.timeout_ms);
    return frames;
}
