// The simulator's event loop: commands from the serial line answered through the answer
// queue and the pacer, field commands typed, scripted or appended to the control file,
// the flood, and the outputs, none of which is ever waited for.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "sim/answer_queue.h"
#include "sim/control_file.h"
#include "sim/field.h"
#include "sim/flood.h"
#include "sim/receiver.h"
#include "sim/text_output.h"
#include "sim/transport.h"

// Where field commands come from besides standard input's typing.
struct FieldInputs {
    std::vector<ScriptEvent> script;
    size_t next_event = 0;
    bool has_control = false;
    ControlFile control;
    Micros next_control_us = 0;
    bool stdin_open = true;
    std::string typed;  // typed text not yet ended by a line end
    bool typed_too_long = false;  // the typed text now is the rest of an over-long line
};

struct Outputs {
    TextOutput out;                // standard output: field commands' answers
    TextOutput err;                // standard error: messages
    TextOutput trace_file;         // --trace FILE
    TextOutput* trace = nullptr;   // the trace's output (&err for --trace -), or none
};

struct Simulator {
    Field field;
    SerialLine serial;
    FrameReceiver receiver;
    FaultState faults;
    AnswerQueue answers;
    Flood flood;
    FieldInputs inputs;
    Outputs outputs;
    Micros start_us = 0;
    uint64_t bytes_lost = 0;  // not taken by the line: the host did not read
    bool quit = false;
};

// Serves until quit, the line's end or a stop signal; stop_signal is set by the handler
// of the signals that wait_mask lets through while the loop waits.
void serve(Simulator& sim, const sigset_t& wait_mask, const volatile sig_atomic_t& stop_signal);
// Sends what is still queued, reports what was lost, and closes the outputs: within a
// tenth of a second, even when nobody reads them.
void finish(Simulator& sim);
