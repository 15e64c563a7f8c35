#include "sim/serve.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sim/commands.h"
#include "sim/trace.h"
#include "sim/words.h"

// A sleep wakes up late by up to milliseconds on a busy machine, so the last stretch before
// an answer's first byte is spun; later bytes only come in a burst when a wake-up is late.
enum { CONTROL_POLL_US = 20000, IDLE_WAIT_US = 100000, SPIN_US = 400 };
enum { TYPED_MAX = 4096 };  // typed bytes kept while waiting for a line end
// At the end, how long each output may take to be read before what it keeps is let go.
enum { CLOSE_OUT_MS = 20, CLOSE_TRACE_MS = 20, CLOSE_ERR_MS = 40 };

static void trace(Simulator& sim, const TraceEntry& entry) {
    if (!sim.outputs.trace) return;
    output_text(sim.outputs.trace, trace_text(entry.at_us - sim.start_us, entry.command, entry.bytes.data(),
                                              entry.bytes.size(), entry.decoding) + "\n");
}

static void write_serial(Simulator& sim, const Bytes& bytes) {
    if (bytes.empty()) return;
    // A host that does not read fills the pty; what does not fit is lost, as on a wire.
    ssize_t written = write(sim.serial.fd, bytes.data(), bytes.size());
    if (written < (ssize_t)bytes.size()) sim.bytes_lost += bytes.size() - (size_t)std::max<ssize_t>(written, 0);
}

static void carry_out(Simulator& sim, const LineWork& work) {
    for (const TraceEntry& entry : work.traced) trace(sim, entry);
    write_serial(sim, work.write);
}

// On a pty the rate is whatever the host set last, so it is read afresh for every command
// (without a pace too: the flood keeps the rate).
static void update_pace(Simulator& sim) {
    if (sim.serial.slave_fd < 0) return;  // a device keeps the rate it was opened with
    unsigned baud = line_rate(sim.serial);
    pacer_set_baud(sim.answers.pacer, baud ? baud : DEFAULT_PTY_BAUD);
}

static void send_due(Simulator& sim, Micros now) {
    LineWork work;
    queue_send_due(sim.answers, now, &work);
    carry_out(sim, work);
}

// A command complete at arrived_us: its answer, with the faults planned for it, queued.
static void on_frame(Simulator& sim, const Bytes& frame, Micros arrived_us, Micros now) {
    bool tracing = sim.outputs.trace != nullptr;
    // The decodings are for the transcript only; without one they are not worked out.
    if (tracing) trace(sim, TraceEntry{arrived_us, true, frame, decode_command(frame.data(), frame.size())});
    Bytes answer = answer_frame(sim.field, frame.data(), frame.size());
    if (answer.empty()) {  // a quirk keeps the module silent
        if (tracing) trace(sim, TraceEntry{arrived_us, false, {}, "no answer (quirk)"});
        return;
    }
    uint8_t code = frame.size() >= 4 ? frame[2] : 0;
    PlannedAnswer plan = plan_answer(sim.faults, answer);
    std::string decoding;
    if (tracing) {
        decoding = decode_answer(code, answer.data(), answer.size(), sim.field.statuses);
        if (!plan.note.empty()) decoding += "  (" + plan.note + ")";
    }
    flood_begin(sim.flood, arrived_us);
    if (plan.pieces.empty()) {
        if (tracing) trace(sim, TraceEntry{arrived_us, false, answer, decoding});
        return;
    }
    queue_answer(sim.answers, std::move(plan.pieces), arrived_us, decoding);
    send_due(sim, now);
}

// A partial command whose idle time ran out by at_us is dropped, and traced.
static void expire_partial(Simulator& sim, Micros at_us) {
    Bytes dropped;
    if (receiver_expire(sim.receiver, at_us, &dropped))
        trace(sim, TraceEntry{at_us, true, dropped, "partial frame dropped after 500 ms"});
}

static void read_serial(Simulator& sim) {
    uint8_t buffer[4096];
    ssize_t got = read(sim.serial.fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
        output_text(&sim.outputs.err, "vmr410sim: " + sim.serial.path + ": the line closed\n");
        sim.quit = true;
        return;
    }
    Micros now = monotonic_us();
    update_pace(sim);
    Bytes frame;
    for (ssize_t i = 0; i < got; ++i) {
        // On a pty the bytes come at once; each is taken when the host's rate brings it.
        Micros arrived = pacer_arrival_us(sim.answers.pacer, now);
        expire_partial(sim, arrived);
        if (receiver_feed(sim.receiver, buffer[i], arrived, &frame)) on_frame(sim, frame, arrived, now);
    }
}

static void run_text_command(Simulator& sim, const std::string& text) {
    FieldCommand command;
    std::string error;
    if (!parse_field_command(text, sim.field.cards.size(), &command, &error))
        output_text(&sim.outputs.out, error + "\n");
    else if (command.kind == FC_QUIT)
        sim.quit = true;
    else
        output_text(&sim.outputs.out, run_field_command(sim.field, command));
}

static void read_stdin(Simulator& sim) {
    char buffer[1024];
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    FieldInputs& inputs = sim.inputs;
    if (got <= 0) {  // no more typing; the line is served on
        inputs.stdin_open = false;
        return;
    }
    inputs.typed.append(buffer, (size_t)got);
    if (inputs.typed_too_long) {  // the rest of an over-long line goes up to its end
        size_t end = inputs.typed.find('\n');
        inputs.typed.erase(0, end == std::string::npos ? std::string::npos : end + 1);
        inputs.typed_too_long = end == std::string::npos;
    }
    size_t end;
    while (!sim.quit && (end = inputs.typed.find('\n')) != std::string::npos) {
        std::string text = inputs.typed.substr(0, end);
        inputs.typed.erase(0, end + 1);
        run_text_command(sim, text);
    }
    if (inputs.typed.size() > TYPED_MAX) {  // no field command is this long
        output_text(&sim.outputs.out, "field command too long: dropped\n");
        inputs.typed.clear();
        inputs.typed_too_long = true;
    }
}

static void run_field_inputs(Simulator& sim, Micros now) {
    FieldInputs& inputs = sim.inputs;
    while (!sim.quit && inputs.next_event < inputs.script.size() &&
           sim.start_us + inputs.script[inputs.next_event].at_us <= now) {
        const FieldCommand& command = inputs.script[inputs.next_event++].command;
        if (command.kind == FC_QUIT) sim.quit = true;
        else output_text(&sim.outputs.out, run_field_command(sim.field, command));
    }
    if (inputs.has_control && now >= inputs.next_control_us) {
        for (const std::string& text : control_poll(&inputs.control))
            if (!sim.quit) run_text_command(sim, text);
        inputs.next_control_us = inputs.control.more ? now : now + CONTROL_POLL_US;
    }
}

static void run_timers(Simulator& sim, Micros now) {
    send_due(sim, now);
    LineWork work;
    flood_fill(sim.flood, sim.answers, now, &work);
    carry_out(sim, work);
    std::string report;
    TraceEntry closing;
    if (flood_report(sim.flood, sim.answers, now, &report, &closing)) {
        output_text(&sim.outputs.err, report);
        if (sim.outputs.trace && sim.outputs.trace != &sim.outputs.err) trace(sim, closing);
    }
    run_field_inputs(sim, now);
    expire_partial(sim, now);
}

static void sooner(Micros* next, Micros at) {
    if (at >= 0) *next = std::min(*next, at);
}

// How long the loop may sleep: until the next piece or paced byte, the flood's next frame
// or its report, a script event, a control poll or the receiver's time-out.
static Micros wait_us(const Simulator& sim, Micros now) {
    Micros next = now + IDLE_WAIT_US;
    Micros answer = queue_next_due_us(sim.answers);
    sooner(&next, answer);
    sooner(&next, flood_next_us(sim.flood, sim.answers, now));
    const FieldInputs& inputs = sim.inputs;
    if (inputs.next_event < inputs.script.size()) sooner(&next, sim.start_us + inputs.script[inputs.next_event].at_us);
    if (inputs.has_control) sooner(&next, inputs.next_control_us);
    sooner(&next, receiver_deadline(sim.receiver));
    // The last stretch before an answer's start is spun, not slept.
    const AnswerQueue& queue = sim.answers;
    bool starts = !queue.pieces.empty() && queue.pieces.front().due_us == answer;
    starts |= !queue.pacer.queue.empty() && queue.pacer.queue.size() == queue.pacer.out.bytes;
    if (answer >= 0 && answer == next && starts) next -= SPIN_US;
    return std::max<Micros>(0, next - now);
}

void serve(Simulator& sim, const sigset_t& wait_mask, const volatile sig_atomic_t& stop_signal) {
    Outputs& outputs = sim.outputs;
    TextOutput* const texts[] = {&outputs.out, &outputs.err, &outputs.trace_file};
    while (!sim.quit && !stop_signal) {
        run_timers(sim, monotonic_us());
        if (sim.quit) break;
        struct pollfd fds[5] = {{sim.serial.fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int count = sim.inputs.stdin_open ? 2 : 1;
        for (TextOutput* text : texts)
            if (output_waiting(*text)) fds[count++] = pollfd{text->fd, POLLOUT, 0};
        Micros wait = wait_us(sim, monotonic_us());
        struct timespec timeout = {(time_t)(wait / MICROS_PER_S), (long)(wait % MICROS_PER_S) * 1000};
        int ready = ppoll(fds, (nfds_t)count, &timeout, &wait_mask);
        if (ready <= 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) read_serial(sim);
        if (sim.inputs.stdin_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) read_stdin(sim);
        for (TextOutput* text : texts) output_flush(text);
    }
}

void finish(Simulator& sim) {
    // What still waits for its time goes now, unpaced: the program is ending.
    Micros now = monotonic_us();
    for (QueuedPiece& piece : sim.answers.pieces) piece.due_us = std::min(piece.due_us, now);
    LineWork work;
    queue_send_due(sim.answers, now, &work);
    pacer_drain(sim.answers.pacer, &work.write);
    carry_out(sim, work);
    Outputs& outputs = sim.outputs;
    struct Loss {
        uint64_t count;
        const char *one, *many, *why;
    };
    const Loss losses[] = {
        {sim.bytes_lost, "answer byte was", "answer bytes were", "lost: the host did not read them in time"},
        {sim.answers.answers_lost, "answer was", "answers were", "lost: more than 64 KB waited for the line"},
        {outputs.out.dropped, "line of output was", "lines of output were",
         "dropped: standard output was not read in time"},
        {outputs.trace_file.dropped, "trace line was", "trace lines were", "dropped: the trace file did not take them"},
        {outputs.err.dropped, "line was", "lines were", "dropped: standard error was not read in time"},
    };
    std::string report;
    for (const Loss& loss : losses)
        if (loss.count) report += "vmr410sim: " + count_of(loss.count, loss.one, loss.many) + " " + loss.why + "\n";
    output_close(&outputs.out, CLOSE_OUT_MS);
    output_close(&outputs.trace_file, CLOSE_TRACE_MS);
    output_text(&outputs.err, report);
    output_close(&outputs.err, CLOSE_ERR_MS);
    close_line(&sim.serial);
}
