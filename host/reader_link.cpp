// The waiting link: one command out, then reads through the window's parser until its
// answer, a bad checksum or the time-out.
#include "host/reader_link.h"

#include <cstring>

namespace {

enum { SLICE_MS = 10 };  // one receive tick, as the window's timer runs them

// What the parser hands on during one read goes here, answers and checksum errors in order.
struct Collecting {
    const ReaderLink* link;
    std::vector<LinkAnswer>* out;
    double read_at_ms;  // when the read came, the time of every frame it completes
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
    c.out->push_back(answer);
}

void on_frame(void* context, const ResponseFrame& frame) {
    record(*static_cast<Collecting*>(context), LINK_ANSWER, &frame);
}
void on_checksum_error(void* context) {
    record(*static_cast<Collecting*>(context), LINK_CHECKSUM, nullptr);
}
const FrameHandler HANDLER = {on_frame, on_checksum_error};

// One receive tick: the idle countdown (noting a partial frame it abandons), then one
// read of up to wait_ms through the parser. The frames it completes go to out.
int tick(ReaderLink& link, int wait_ms, std::vector<uint8_t>& received,
         std::vector<LinkAnswer>& out) {
    parser_idle_tick(link.parser);
    if (link.transcript) transcript_tick(*link.transcript);
    ReadChunk chunk;
    if (serial_read(link.port, chunk, wait_ms) != 0) return LINK_PORT_ERROR;
    if (link.transcript) transcript_read(*link.transcript, chunk.data, chunk.count);
    if (chunk.count == 0) return LINK_ANSWER;
    received.insert(received.end(), chunk.data, chunk.data + chunk.count);
    Collecting collecting = {&link, &out, link_clock_ms()};
    parser_feed(link.parser, chunk.data, chunk.count, &collecting, HANDLER);
    return LINK_ANSWER;
}

// The wait of the next read before deadline: one tick, or what is left of the last one.
// 0 once the deadline has passed.
int slice_ms(double deadline) {
    const double left = deadline - link_clock_ms();
    if (left <= 0) return 0;
    return left < SLICE_MS ? (int)left + 1 : SLICE_MS;
}

// Whatever is already on the line before a command goes out (a late answer to an earlier
// one, which gave up waiting) is not its answer: read, written to the transcript, dropped.
void drop_stale(ReaderLink& link) {
    std::vector<uint8_t> received;
    std::vector<LinkAnswer> stale;
    for (int i = 0; i < 8; ++i) {
        const size_t before = received.size();
        if (tick(link, 0, received, stale) != LINK_ANSWER || received.size() == before) break;
    }
}

// Writes the bytes, then ticks until the first frame or the time-out.
LinkAnswer send_and_wait(ReaderLink& link, const uint8_t* bytes, uint32_t n, int timeout_ms) {
    link.pending.clear();
    drop_stale(link);
    // Bytes of a frame begun before this command cannot start its answer.
    if (link.parser.position != 0) {
        link.parser.position = 0;
        if (link.transcript) transcript_drop_partial(*link.transcript);
    }
    LinkAnswer answer = empty_answer(LINK_TIMEOUT);
    answer.sent.assign(bytes, bytes + n);
    const double start = link_clock_ms();
    link.sent_ms = start;
    if (serial_write(link.port, bytes, n) != 0) {
        answer.result = LINK_PORT_ERROR;
        answer.ms = link_clock_ms() - start;
        return answer;
    }
    if (link.transcript) transcript_written(*link.transcript, bytes, n);
    const double deadline = start + timeout_ms;
    std::vector<LinkAnswer> frames;
    for (int wait; (wait = slice_ms(deadline)) > 0;) {
        if (tick(link, wait, answer.received, frames) != LINK_ANSWER) {
            answer.result = LINK_PORT_ERROR;
            break;
        }
        if (!frames.empty()) {
            answer.result = frames[0].result;
            answer.status = frames[0].status;
            answer.data = frames[0].data;
            answer.ms = frames[0].ms;
            link.pending.assign(frames.begin() + 1, frames.end());
            return answer;
        }
    }
    answer.ms = link_clock_ms() - start;
    if (answer.result == LINK_TIMEOUT && link.transcript) transcript_gave_up(*link.transcript);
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
    char path[300];
    if (link_port_number(port, &n))
        port_device_path(n, path, sizeof path);
    else
        snprintf(path, sizeof path, "%s", port);
    link_close(link);
    const int result = serial_open(link.port, path, baud, 0, 8, 0);
    if (result != 0) {
        error = port_error_text();
        return result;
    }
    link.baud = baud;
    link.parser = FrameParser{};
    link.pending.clear();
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
    return frames;
}

double line_ms(uint32_t baud, uint32_t n) { return baud == 0 ? 0 : n * 10000.0 / baud; }
