// vmr410sim: a VMR410 reader module with virtual cards, on a pty or a serial device.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "reader/reader_protocol.h"
#include "serial/posix_speed.h"
#include "sim/commands.h"
#include "sim/control_file.h"
#include "sim/deck.h"
#include "sim/faults.h"
#include "sim/field.h"
#include "sim/pacing.h"
#include "sim/receiver.h"
#include "sim/trace.h"
#include "sim/transport.h"

struct Options {
    std::string deck, link, device, script, control, trace;
    unsigned baud = 38400;
    double flood_s = 0;
    FaultOptions faults;
    std::vector<std::string> quirks;
};

// --flood: after the first command, answer frames back to back at the line's rate, each
// carrying its number, so the host's intake can be measured and its last frame checked.
struct Flood {
    double seconds = 0;  // 0: no flood
    bool started = false, ended = false;
    int64_t start_us = 0, end_us = 0;
    uint32_t frames = 0;
    Bytes last;               // the last frame sent
    double last_done_us = 0;  // when the line has delivered it
    bool reported = false;
};

struct Outgoing {
    int64_t due_us;
    Bytes bytes;
    std::string trace;  // the answer's trace line, written when its first piece goes out
    Bytes traced;       // the bytes that line shows: the whole answer as sent
};

struct Simulator {
    Field field;
    Line line;
    FrameReceiver receiver;
    FaultState faults;
    FILE* trace = nullptr;
    int64_t start_us = 0;
    std::deque<Outgoing> outgoing;
    int64_t line_busy_until_us = 0;  // a later answer never overtakes an earlier one's pieces
    LinePacer pacer;
    double first_byte_due_us = -1;  // an answer's first byte on an idle line, not yet written
    uint64_t bytes_lost = 0;  // not taken by the line: the host did not read
    Flood flood;
    std::vector<ScriptEvent> script;
    size_t next_event = 0;
    bool has_control = false;
    ControlFile control;
    int64_t next_control_us = 0;
    bool stdin_open = true;
    std::string stdin_partial;
    bool quit = false;
};

// A sleep wakes up late by up to milliseconds on a busy machine, so the last stretch before
// an answer's first byte is spun; later bytes only come in a burst when a wake-up is late.
enum { CONTROL_POLL_US = 20000, IDLE_WAIT_US = 100000, SPIN_US = 400 };

static volatile sig_atomic_t stop_signal = 0;
static void on_stop_signal(int) { stop_signal = 1; }

static int64_t now_us() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static void trace(Simulator& sim, int64_t at_us, bool command, const Bytes& bytes,
                  const std::string& decoding) {
    if (!sim.trace) return;
    std::string text = trace_line(at_us - sim.start_us, command, bytes.data(), bytes.size(), decoding);
    fprintf(sim.trace, "%s\n", text.c_str());
}

static void write_line(Simulator& sim, const Bytes& bytes) {
    if (bytes.empty()) return;
    // A host that does not read fills the pty; what does not fit is lost, as on a wire.
    ssize_t written = write(sim.line.fd, bytes.data(), bytes.size());
    if (written < (ssize_t)bytes.size()) sim.bytes_lost += bytes.size() - (size_t)std::max<ssize_t>(written, 0);
}

// On a pty the rate is whatever the host set last, so it is read afresh for every answer.
static void update_pace(Simulator& sim) {
    if (!sim.pacer.paced) return;
    unsigned baud = line_rate(sim.line);
    sim.pacer.byte_us = byte_time_us(baud ? baud : DEFAULT_PTY_BAUD);
}

static bool put_line(Simulator& sim, const Bytes& bytes, int64_t now) {
    Bytes now_bytes;
    bool idle = sim.pacer.queue.empty();
    if (!pacer_put(sim.pacer, bytes.data(), bytes.size(), (double)now, &now_bytes)) return false;
    write_line(sim, now_bytes);
    if (idle && !sim.pacer.queue.empty()) sim.first_byte_due_us = pacer_next_due_us(sim.pacer);
    return true;
}

static void write_due(Simulator& sim, int64_t now) {
    Bytes due;
    pacer_take_due(sim.pacer, (double)now, &due);
    write_line(sim, due);
    if (!due.empty()) sim.first_byte_due_us = -1;
}

static void send_due(Simulator& sim, int64_t now) {
    while (!sim.outgoing.empty() && sim.outgoing.front().due_us <= now) {
        Outgoing& piece = sim.outgoing.front();
        if (!piece.trace.empty()) trace(sim, now, false, piece.traced, piece.trace);
        if (!put_line(sim, piece.bytes, now) && sim.trace)
            trace(sim, now, false, piece.bytes, "lost: the host has not read the line for too long");
        sim.outgoing.pop_front();
    }
    write_due(sim, now);
}

static Bytes flood_frame(uint32_t number) {
    const uint8_t data[4] = {(uint8_t)(number >> 24), (uint8_t)(number >> 16), (uint8_t)(number >> 8),
                             (uint8_t)number};
    uint8_t out[FRAME_BUFFER_SIZE];
    uint32_t n = build_frame(0x00, sizeof data, data, out);
    return Bytes(out, out + n);
}

// Keeps one frame ahead of the line until the flood's time is up; answers waiting for
// their time go first.
static void run_flood(Simulator& sim, int64_t now) {
    Flood& flood = sim.flood;
    if (!flood.started || flood.ended || !sim.outgoing.empty()) return;
    update_pace(sim);
    const double frame_us = 8 * sim.pacer.byte_us;
    while (now < flood.end_us && pacer_idle_at(sim.pacer, (double)now) - (double)now < frame_us) {
        Bytes frame = flood_frame(flood.frames + 1);
        if (!put_line(sim, frame, now)) break;
        ++flood.frames;
        flood.last = frame;
        flood.last_done_us = sim.pacer.free_us;
        if (sim.trace) {
            char text[48];
            snprintf(text, sizeof text, "OK flood frame %u", flood.frames);
            trace(sim, now, false, frame, text);
        }
    }
    if (now >= flood.end_us) flood.ended = true;
    write_due(sim, now);
}

// Once the last frame is on its way out, says how many there were and what it was.
static void report_flood(Simulator& sim, int64_t now) {
    Flood& flood = sim.flood;
    if (!flood.ended || flood.reported || (double)now < flood.last_done_us) return;
    flood.reported = true;
    double seconds = (flood.last_done_us - (double)flood.start_us) / 1e6;
    unsigned baud = (unsigned)llround(1e6 * BITS_PER_BYTE / sim.pacer.byte_us);
    fprintf(stderr, "vmr410sim: flood: %u frames in %.3f s at %u baud; last frame %s\n", flood.frames,
            seconds, baud, hex_bytes(flood.last.data(), flood.last.size()).c_str());
    if (sim.trace && sim.trace != stderr)
        fprintf(sim.trace, "%s\n", trace_line(now - sim.start_us, false, flood.last.data(), flood.last.size(),
                                                "flood ended: " + std::to_string(flood.frames) + " frames, this the last").c_str());
}

static void on_frame(Simulator& sim, const Bytes& frame, int64_t now) {
    // The decodings are for the transcript only; without one they are not worked out.
    if (sim.trace) trace(sim, now, true, frame, decode_command(frame.data(), frame.size()));
    Bytes answer = answer_frame(sim.field, frame.data(), frame.size());
    if (answer.empty()) {  // a quirk keeps the module silent
        if (sim.trace) fprintf(sim.trace, "%s\n", trace_line(now - sim.start_us, false, nullptr, 0, "no answer (quirk)").c_str());
        return;
    }
    uint8_t code = frame.size() >= 4 ? frame[2] : 0;
    PlannedAnswer plan = plan_answer(sim.faults, answer);
    std::string decoding;
    if (sim.trace) {
        decoding = decode_answer(code, answer.data(), answer.size());
        if (!plan.note.empty()) decoding += "  (" + plan.note + ")";
    }
    if (sim.flood.seconds > 0 && !sim.flood.started) {
        sim.flood.started = true;
        sim.flood.start_us = now;
        sim.flood.end_us = now + (int64_t)llround(sim.flood.seconds * 1e6);
    }
    if (plan.pieces.empty()) {
        trace(sim, now, false, answer, decoding);
        return;
    }
    update_pace(sim);
    Bytes sent;
    for (const Piece& piece : plan.pieces) sent.insert(sent.end(), piece.bytes.begin(), piece.bytes.end());
    bool first = true;
    for (Piece& piece : plan.pieces) {
        int64_t due = std::max(now + (int64_t)llround(piece.at_ms * 1000), sim.line_busy_until_us);
        sim.line_busy_until_us = due;
        sim.outgoing.push_back(Outgoing{due, std::move(piece.bytes), first ? decoding : "", first ? sent : Bytes{}});
        first = false;
    }
    send_due(sim, now);
}

static void read_line(Simulator& sim) {
    uint8_t buffer[4096];
    ssize_t got = read(sim.line.fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
        fprintf(stderr, "vmr410sim: %s: the line closed\n", sim.line.path.c_str());
        sim.quit = true;
        return;
    }
    int64_t now = now_us();
    Bytes frame;
    for (ssize_t i = 0; i < got; ++i)
        if (receiver_feed(sim.receiver, buffer[i], now, &frame)) on_frame(sim, frame, now);
}

static void field_line(Simulator& sim, const std::string& line) {
    FieldCommand command;
    std::string error;
    if (!parse_field_command(line, sim.field.cards.size(), &command, &error)) {
        printf("%s\n", error.c_str());
    } else if (command.kind == FC_QUIT) {
        sim.quit = true;
    } else {
        fputs(run_field_command(sim.field, command).c_str(), stdout);
    }
    fflush(stdout);
}

static void read_stdin(Simulator& sim) {
    char buffer[1024];
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {  // no more typing; the line is served on
        sim.stdin_open = false;
        return;
    }
    sim.stdin_partial.append(buffer, (size_t)got);
    size_t end;
    while (!sim.quit && (end = sim.stdin_partial.find('\n')) != std::string::npos) {
        std::string line = sim.stdin_partial.substr(0, end);
        sim.stdin_partial.erase(0, end + 1);
        field_line(sim, line);
    }
}

static void run_timers(Simulator& sim, int64_t now) {
    send_due(sim, now);
    run_flood(sim, now);
    report_flood(sim, now);
    while (!sim.quit && sim.next_event < sim.script.size() &&
           sim.start_us + (int64_t)(sim.script[sim.next_event].at_s * 1e6) <= now) {
        const FieldCommand& command = sim.script[sim.next_event++].command;
        if (command.kind == FC_QUIT) sim.quit = true;
        else fputs(run_field_command(sim.field, command).c_str(), stdout);
        fflush(stdout);
    }
    if (sim.has_control && now >= sim.next_control_us) {
        for (const std::string& line : control_poll(&sim.control))
            if (!sim.quit) field_line(sim, line);
        sim.next_control_us = now + CONTROL_POLL_US;
    }
    if (receiver_expire(sim.receiver, now) && sim.trace)
        fprintf(sim.trace, "%s\n", trace_line(now - sim.start_us, true, nullptr, 0,
                                             "partial frame dropped after 500 ms").c_str());
}

// How long the loop may sleep: until the next piece or paced byte, the flood's next frame
// or its report, a script event, a control poll or the receiver's time-out.
static int64_t wait_us(const Simulator& sim, int64_t now) {
    int64_t next = now + IDLE_WAIT_US;
    if (!sim.outgoing.empty()) next = std::min(next, sim.outgoing.front().due_us);
    double paced = pacer_next_due_us(sim.pacer);
    if (paced >= 0) next = std::min(next, (int64_t)std::ceil(paced));
    const Flood& flood = sim.flood;
    if (flood.started && !flood.ended && sim.outgoing.empty()) {
        double refill = pacer_idle_at(sim.pacer, (double)now) - 8 * sim.pacer.byte_us;
        next = std::min(next, std::min(flood.end_us, (int64_t)std::ceil(refill)));
    }
    if (flood.ended && !flood.reported) next = std::min(next, (int64_t)std::ceil(flood.last_done_us));
    if (sim.next_event < sim.script.size())
        next = std::min(next, sim.start_us + (int64_t)(sim.script[sim.next_event].at_s * 1e6));
    if (sim.has_control) next = std::min(next, sim.next_control_us);
    int64_t receiver = receiver_deadline(sim.receiver);
    if (receiver >= 0) next = std::min(next, receiver);
    return std::max<int64_t>(0, next - now);
}

static void serve(Simulator& sim, const sigset_t& wait_mask) {
    while (!sim.quit && !stop_signal) {
        run_timers(sim, now_us());
        if (sim.quit) break;
        struct pollfd fds[2] = {{sim.line.fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int64_t now = now_us();
        int64_t wait = wait_us(sim, now);
        if (sim.first_byte_due_us >= 0 && sim.first_byte_due_us - (double)now < SPIN_US) wait = 0;
        struct timespec timeout = {(time_t)(wait / 1000000), (long)(wait % 1000000) * 1000};
        int ready = ppoll(fds, sim.stdin_open ? 2 : 1, &timeout, &wait_mask);
        if (ready <= 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) read_line(sim);
        if (sim.stdin_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) read_stdin(sim);
    }
}

static bool read_file(const std::string& path, std::string* text) {
    std::ifstream file(path);
    if (!file) return false;
    std::stringstream content;
    content << file.rdbuf();
    *text = content.str();
    return true;
}

static int start(const Options& options) {
    Simulator sim;
    std::string error;
    if (options.deck.empty()) {
        sim.field.cards = default_deck();
    } else if (!load_deck_file(options.deck, &sim.field.cards, &error)) {
        fprintf(stderr, "vmr410sim: --deck %s\n", error.c_str());
        return 1;
    }
    if (!options.script.empty()) {
        std::string text;
        if (!read_file(options.script, &text) ||
            !parse_script(text, sim.field.cards.size(), &sim.script, &error)) {
            fprintf(stderr, "vmr410sim: --script %s: %s\n", options.script.c_str(),
                    error.empty() ? "cannot be read" : error.c_str());
            return 1;
        }
    }
    if (!options.control.empty()) {
        if (!control_open(&sim.control, options.control, &error)) {
            fprintf(stderr, "vmr410sim: %s\n", error.c_str());
            return 1;
        }
        sim.has_control = true;
    }
    if (!options.trace.empty()) {
        sim.trace = options.trace == "-" ? stderr : fopen(options.trace.c_str(), "w");
        if (!sim.trace) {
            fprintf(stderr, "vmr410sim: --trace %s: cannot be written\n", options.trace.c_str());
            return 1;
        }
        setvbuf(sim.trace, nullptr, _IOLBF, 0);
    }
    bool opened = options.device.empty() ? open_pty_line(&sim.line, &error)
                                         : open_device_line(&sim.line, options.device, options.baud, &error);
    if (!opened || (!options.link.empty() && !make_link(&sim.line, options.link, &error))) {
        fprintf(stderr, "vmr410sim: %s\n", error.c_str());
        close_line(&sim.line);
        return 1;
    }
    sim.faults.options = options.faults;
    for (const std::string& name : options.quirks) raise_quirk(sim.field.quirks, (Quirk)quirk_by_name(name));
    if (has_quirk(sim.field.quirks, QUIRK_LATE_200MS)) sim.faults.options.latency_ms += 200;
    sim.flood.seconds = options.flood_s;
    // A pty delivers at once: answers are held to the rate the host set. A device's
    // UART keeps the pace itself; its rate still times the flood.
    sim.pacer.paced = options.device.empty();
    sim.pacer.byte_us = byte_time_us(options.device.empty() ? DEFAULT_PTY_BAUD : options.baud);
    // Paced bytes and short latencies need wake-ups on time, not up to 50 us late.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);

    // The stop signals are let through only while the loop waits in ppoll.
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigset_t stops, wait_mask;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(s, &action, nullptr);
        sigaddset(&stops, s);
    }
    signal(SIGPIPE, SIG_IGN);
    sigprocmask(SIG_BLOCK, &stops, &wait_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&wait_mask, s);

    printf("%s\n", sim.line.path.c_str());
    printf("vmr410sim: %zu cards in the field; field commands: list, remove N, add N, "
           "reenter N, reset, quit\n", sim.field.cards.size());
    fflush(stdout);
    sim.start_us = now_us();
    sim.next_control_us = sim.start_us;
    serve(sim, wait_mask);
    send_due(sim, INT64_MAX);
    Bytes rest(sim.pacer.queue.begin(), sim.pacer.queue.end());
    write_line(sim, rest);
    if (sim.bytes_lost)
        fprintf(stderr, "vmr410sim: %llu answer bytes were lost: the host did not read them in time\n",
                (unsigned long long)sim.bytes_lost);
    close_line(&sim.line);
    if (sim.trace && sim.trace != stderr) fclose(sim.trace);
    return 0;
}

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"VMR410 reader module simulator with virtual ISO/IEC 14443 cards.\n"
                 "Prints the serial line's path on its first line, then reads field commands "
                 "(list, remove N, add N, reenter N, reset, quit) from standard input. On a pty, "
                 "answers keep the pace of the rate the host set on the line (10 bits a byte)."};
    app.add_option("--deck", options.deck, "JSON card deck (default: the built-in deck)")->type_name("FILE")
        ->check(CLI::Validator(CLI::ExistingFile).description(""));
    CLI::Option* link = app.add_option("--link", options.link, "also make a symbolic link PATH to the pty")->type_name("PATH");
    CLI::Option* device = app.add_option("--device", options.device,
                                         "serve this serial device instead of a pty")->type_name("PATH")->excludes(link);
    app.add_option("--baud", options.baud, "the device's rate (default 38400)")->type_name("RATE")
        ->needs(device)
        ->check(CLI::IsMember(line_speed_rates()));
    app.add_option("--script", options.script, "timeline of field commands, lines of 'SECONDS COMMAND'")->type_name("FILE")
        ->check(CLI::Validator(CLI::ExistingFile).description(""));
    app.add_option("--control", options.control,
                   "follow this file (created if missing) for field commands appended to it")->type_name("FILE");
    app.add_option("--trace", options.trace, "write a transcript of the line to FILE, or - for standard error")->type_name("FILE");
    app.add_option("--corrupt-every", options.faults.corrupt_every, "bad CHK on every Nth answer")->type_name("N")
        ->check(CLI::PositiveNumber);
    app.add_option("--drop-every", options.faults.drop_every, "no answer to every Nth command")->type_name("N")
        ->check(CLI::PositiveNumber);
    app.add_option("--split", options.faults.split_ms, "send answers in three pieces MS milliseconds apart")->type_name("MS")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--noise-every", options.faults.noise_every, "junk bytes before every Nth answer")->type_name("N")
        ->check(CLI::PositiveNumber);
    app.add_option("--latency", options.faults.latency_ms, "delay every answer by MS milliseconds (default 0)")->type_name("MS")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--flood", options.flood_s,
                   "after the first command, send numbered answer frames back to back at the line's "
                   "rate for SECONDS; the last one is reported on standard error")->type_name("SECONDS")
        ->check(CLI::PositiveNumber);
    app.add_option("--quirk", options.quirks,
                   "a fault of the module, one of: " + quirk_names() + " (repeatable; see sim/README.md)")
        ->type_name("NAME")
        ->allow_extra_args(false)  // one name per --quirk
        ->check(CLI::Validator(
            [](std::string& name) {
                return quirk_by_name(name) >= 0 ? std::string()
                                                : "unknown quirk '" + name + "'; the quirks are " + quirk_names();
            },
            ""));
    CLI11_PARSE(app, argc, argv);
    return start(options);
}
