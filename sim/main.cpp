// vmr410sim: a VMR410 reader module with virtual cards, on a pty or a serial device.
#include <poll.h>
#include <signal.h>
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

#include "sim/commands.h"
#include "sim/control_file.h"
#include "sim/deck.h"
#include "sim/faults.h"
#include "sim/field.h"
#include "sim/receiver.h"
#include "sim/trace.h"
#include "sim/transport.h"

struct Options {
    std::string deck, link, device, script, control, trace;
    unsigned baud = 38400;
    FaultOptions faults;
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
    std::vector<ScriptEvent> script;
    size_t next_event = 0;
    bool has_control = false;
    ControlFile control;
    int64_t next_control_us = 0;
    bool stdin_open = true;
    std::string stdin_partial;
    bool quit = false;
};

enum { CONTROL_POLL_US = 20000, IDLE_WAIT_US = 100000 };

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

static void send_due(Simulator& sim, int64_t now) {
    while (!sim.outgoing.empty() && sim.outgoing.front().due_us <= now) {
        Outgoing& piece = sim.outgoing.front();
        if (!piece.trace.empty()) trace(sim, now, false, piece.traced, piece.trace);
        // A host that does not read fills the pty; what does not fit is dropped.
        ssize_t written = write(sim.line.fd, piece.bytes.data(), piece.bytes.size());
        (void)written;
        sim.outgoing.pop_front();
    }
}

static void on_frame(Simulator& sim, const Bytes& frame, int64_t now) {
    trace(sim, now, true, frame, decode_command(frame.data(), frame.size()));
    Bytes answer = answer_frame(sim.field, frame.data(), frame.size());
    uint8_t code = frame.size() >= 4 ? frame[2] : 0;
    PlannedAnswer plan = plan_answer(sim.faults, answer);
    std::string decoding = decode_answer(code, answer.data(), answer.size());
    if (!plan.note.empty()) decoding += "  (" + plan.note + ")";
    if (plan.pieces.empty()) {
        trace(sim, now, false, answer, decoding);
        return;
    }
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

// How long the loop may sleep: until the next piece, script event, control poll or
// receiver time-out.
static int64_t wait_us(const Simulator& sim, int64_t now) {
    int64_t next = now + IDLE_WAIT_US;
    if (!sim.outgoing.empty()) next = std::min(next, sim.outgoing.front().due_us);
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
        int64_t wait = wait_us(sim, now_us());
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
    close_line(&sim.line);
    if (sim.trace && sim.trace != stderr) fclose(sim.trace);
    return 0;
}

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"VMR410 reader module simulator with virtual ISO/IEC 14443 cards.\n"
                 "Prints the serial line's path on its first line, then reads field commands "
                 "(list, remove N, add N, reenter N, reset, quit) from standard input."};
    app.add_option("--deck", options.deck, "JSON card deck (default: the built-in deck)")
        ->check(CLI::ExistingFile);
    CLI::Option* link = app.add_option("--link", options.link, "also make a symbolic link PATH to the pty");
    CLI::Option* device = app.add_option("--device", options.device,
                                         "serve this serial device instead of a pty")->excludes(link);
    app.add_option("--baud", options.baud, "the device's rate (default 38400)")
        ->needs(device)
        ->check(CLI::IsMember({1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u}));
    app.add_option("--script", options.script, "timeline of field commands, lines of 'SECONDS COMMAND'")
        ->check(CLI::ExistingFile);
    app.add_option("--control", options.control,
                   "follow this file (created if missing) for field commands appended to it");
    app.add_option("--trace", options.trace, "write a transcript of the line to FILE, or - for standard error");
    app.add_option("--corrupt-every", options.faults.corrupt_every, "bad CHK on every Nth answer")
        ->check(CLI::PositiveNumber);
    app.add_option("--drop-every", options.faults.drop_every, "no answer to every Nth command")
        ->check(CLI::PositiveNumber);
    app.add_option("--split", options.faults.split_ms, "send answers in three pieces MS milliseconds apart")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--noise-every", options.faults.noise_every, "junk bytes before every Nth answer")
        ->check(CLI::PositiveNumber);
    app.add_option("--latency", options.faults.latency_ms, "delay every answer by MS milliseconds (default 0)")
        ->check(CLI::NonNegativeNumber);
    CLI11_PARSE(app, argc, argv);
    return start(options);
}
