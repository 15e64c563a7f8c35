// A connection to the reader module for programs that send a command and wait for its
// answer (the command-line tool, the module check, the PC/SC driver), on the same frame
// format, parser and serial backend as the window.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/line_time.h"
#include "host/transcript.h"
#include "reader/reader_protocol.h"

enum LinkResult {
    LINK_ANSWER = 0,      // a good frame came: status and data are set
    LINK_TIMEOUT = 1,     // nothing complete within the time-out
    LINK_CHECKSUM = 2,    // a frame came with a bad CHK
    LINK_PORT_ERROR = 3,  // the write or a read failed
    LINK_TOO_LONG = 4,    // the data exceeds MAX_COMMAND_DATA: nothing was sent
    LINK_STOPPED = 5,     // Ctrl-C or a stop signal ended the wait
    // Frames came that the line cannot tell apart: this command's answer, or the command
    // before's late or second one (the frames are in unsure). No answer is taken.
    LINK_AMBIGUOUS = 6,
};

enum {
    // Bytes kept in LinkAnswer.received, and frames in each of its lists, at most: a line
    // that streams for the whole time-out costs no more than this.
    LINK_RECEIVED_MAX = 4096,
    LINK_FRAMES_MAX = 16,
};

enum LinePace {
    PACE_UNKNOWN = 0,  // no answer yet
    // An answer came after its command could have crossed the line: the line keeps its rate
    // (a UART, an adapter's latency timer), and an early frame is another command's answer
    // unless nothing follows it.
    PACE_KEPT = 1,
    // The first answers came sooner than the rate allows, with nothing behind them: the rate
    // says nothing on this line (USB, a pty, a device server); early frames are answers.
    PACE_FAST = 2,
};

struct LinkAnswer {
    int result;                     // LinkResult
    uint8_t status;                 // LINK_ANSWER only
    std::vector<uint8_t> data;      // the data bytes after the status
    std::vector<uint8_t> sent;      // the frame written
    std::vector<uint8_t> received;  // every byte read while waiting, as it came
    double ms;                      // from the write to the answer's last byte, or to the give-up
    uint8_t code = 0;               // the command it answers (the code byte of a raw frame)
    bool late = false;              // came after the link had given up waiting for it
    // Its first byte came before the command could have crossed the line at the nominal
    // rate: a module behind USB or a pty answers so, a UART never. A label, never a refusal.
    bool early = false;
    double began_ms = 0;            // link_clock_ms by which its first byte had come
    // Frames that came after this answer while the link still listened: extra answers to
    // this command (LINK_ANSWER or LINK_CHECKSUM each).
    std::vector<LinkAnswer> extra;
    // Frames read before this command went out, or told by the line's pace to belong to
    // the one before: its late answer when it had timed out (late set), else extra
    // answers to it.
    std::vector<LinkAnswer> earlier;
    // LINK_AMBIGUOUS: the frames read after the command went out, in order, none taken.
    std::vector<LinkAnswer> unsure;
};

struct ReaderLink {
    SerialPort port;
    uint32_t baud = 0;
    FrameParser parser{};
    Transcript* transcript = nullptr;  // watches every byte both ways, or null
    double sent_ms = 0;           // link_clock_ms when it went out: what LinkAnswer.ms counts from
    std::vector<LinkAnswer> pending;  // frames that came after the awaited one, for link_drain
    // What the last command leaves on the line.
    bool command_out = false;     // a command went out since the link was opened
    uint8_t last_code = 0;        // its code: the frames that come now answer it
    double answer_from_ms = 0;    // a frame begun before this is no answer to it
    bool out_of_step = false;     // it timed out: its answer may still be on its way
    int out_of_step_ms = 0;       // its time-out
    int timeout_ms = 0;           // the last command's time-out
    // What the answers so far say of the line's pace (LinePace): whether a frame that began
    // before its command could have crossed the line is worth listening after.
    int pace = 0;
    double frame_began_ms = 0;    // by when the first byte of the parser's partial frame came
    double last_read_ms = 0;      // when bytes last came
};

// A steady clock in milliseconds (the origin is arbitrary).
double link_clock_ms();
// Whether text names one of the window's ports, COM1 to COM4 (any case); sets n.
bool link_port_number(const char* text, int* n);

// Opens PORT (a device path, or COM1..COM4: the window's devices) at BAUD, 8N1. 0, or the
// serial layer's ERR_ code with the system's own reason in error. Leaves transcript as it is
// (one clock for all of a run's openings); what is waiting on the line when the first
// command goes out is read into it and dropped, an answer to nothing sent.
int link_open(ReaderLink& link, const char* port, uint32_t baud, std::string& error);
void link_close(ReaderLink& link);

// Sends one command frame and waits for its answer up to timeout_ms after the command's
// last byte is on the line (at the nominal rate). First the line is put back in step:
// after a time-out the link waits until the line has been quiet for the parser's idle
// limit or that time-out, whichever is shorter; what is waiting is read, a frame still on
// its way is let in (for as long as its bytes can take, within the time-out), and a
// partial frame is dropped. What came goes to the answer's earlier list, and to the
// transcript. The first frame read after the write is the answer; see docs/design.md for
// when the link listens on after it and when it cannot tell. Every wait asks for a stop
// (Ctrl-C, a stop signal: stop_requested(), which is quiet while the check holds the
// signals to put a block back) each tick and ends with LINK_STOPPED.
LinkAnswer link_command(ReaderLink& link, uint8_t code, const uint8_t* data, uint32_t count,
                        int timeout_ms);
// Writes any bytes (a broken frame, for the module check) and waits as link_command does.
LinkAnswer link_raw(ReaderLink& link, const uint8_t* bytes, uint32_t n, int timeout_ms);
// Listens for ms more and returns whatever complete frames came (a second answer to one
// command shows up here), those of the last answer's reads first.
std::vector<LinkAnswer> link_drain(ReaderLink& link, int ms);
// Before a run ends: waits as link_command does before a command, or, when the last command
// was answered, listens a few byte times for a second answer. The frames that came: late
// or extra answers to the last command. After a stop, what is already there is read into
// the transcript alone, and none is returned.
std::vector<LinkAnswer> link_settle(ReaderLink& link);

// Whether Ctrl-C or a stop signal asks the waits to end (host/stop_signal.h).
bool link_stop_asked();
// The error word of an answer that is not one: "timeout", "checksum", "port", "too long",
// "stopped", "ambiguous".
const char* link_error_word(int result);
