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
    double began_ms = 0;            // link_clock_ms by which its first byte had come
    // Frames that came after this answer while the link still listened: extra answers to
    // this command (LINK_ANSWER or LINK_CHECKSUM each).
    std::vector<LinkAnswer> extra;
    // Frames that came as this command went out but answer the one before: its late answer
    // when it had timed out (late set), else extra answers to it. A frame whose first byte
    // came before this command's bytes could have reached the module is never its answer.
    std::vector<LinkAnswer> earlier;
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

// Sends one command frame and waits up to timeout_ms for its answer. First the line is put
// back in step: after a time-out the link waits until the line has been quiet for the
// parser's idle limit or that time-out, whichever is shorter; what is waiting is read, a
// frame still on its way is let in, and a partial frame is dropped. What came goes to the
// answer's earlier list, and to the transcript.
LinkAnswer link_command(ReaderLink& link, uint8_t code, const uint8_t* data, uint32_t count,
                        int timeout_ms);
// Writes any bytes (a broken frame, for the module check) and waits as link_command does.
LinkAnswer link_raw(ReaderLink& link, const uint8_t* bytes, uint32_t n, int timeout_ms);
// Listens for ms more and returns whatever complete frames came (a second answer to one
// command shows up here), those of the last answer's reads first.
std::vector<LinkAnswer> link_drain(ReaderLink& link, int ms);
// Before a run ends: waits as link_command does before a command, or, when the last command
// was answered, listens a few byte times for a second answer. The frames that came: late
// or extra answers to the last command.
std::vector<LinkAnswer> link_settle(ReaderLink& link);

// The error word of an answer that is not one: "timeout", "checksum", "port", "too long".
const char* link_error_word(int result);
