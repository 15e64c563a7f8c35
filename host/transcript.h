// The transcript of a session on the line: the bytes as they crossed it, one text line per
// frame (or run of bytes outside frames), written as they go.
//   "   12.345 >  02 01 21 DD  REQA"
//   "   14.020 <  02 03 00 04 00 F8  status 00  ATQA 04 00 (UID single, ...)"
//   "  530.112 <  02 03 00 04  partial frame dropped"
//   "  531.000 <  55 AA  bytes outside frames"
// Milliseconds since the transcript was opened, ">" for bytes written, "<" for bytes read.
// It observes the line: the link (or the window's port table) hands it every byte written
// once the write succeeded and every read, and it groups what was read into frames with a
// parser of its own that ticks as the reader's does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reader/reader_protocol.h"

struct Transcript {
    FILE* file = nullptr;      // null: nothing is written
    bool owned = false;        // opened by transcript_open, closed by transcript_close
    int error = 0;             // errno of the first write that failed, 0 while all went well
    double start_ms = 0;       // the time origin
    uint8_t last_code = 0;     // the command the frames that follow answer
    bool command_out = false;  // a command went out since the transcript started
    int answers = 0;           // frames since that command
    bool gave_up = false;      // the link stopped waiting for its answer: later frames are late
    FrameParser framer{};      // groups the bytes read into frames
    std::vector<uint8_t> outside;  // bytes read outside frames, not yet written
};

// A steady clock in milliseconds (the origin is arbitrary).
double transcript_clock_ms();

// Writes to a file of the caller's (stdout, say), from now.
void transcript_start(Transcript& t, FILE* file);
// Creates or truncates path; false with errno set when it cannot be opened.
bool transcript_open(Transcript& t, const char* path);
// Flushes and, when the transcript opened it, closes the file. 0, or the errno of the first
// write, flush or close that failed.
int transcript_close(Transcript& t);

// The bytes of a write that succeeded.
void transcript_written(Transcript& t, const uint8_t* bytes, uint32_t n);
// One receive tick's idle countdown, as the reader's parser runs it before each read: a
// partial frame it abandons is written as dropped.
void transcript_tick(Transcript& t);
// The bytes of one read (n may be 0).
void transcript_read(Transcript& t, const uint8_t* bytes, uint32_t n);
// The link dropped the partial frame its parser held, before a new command.
void transcript_drop_partial(Transcript& t);
// The link gave up waiting for the answer to the last command: frames that still come
// are its late answer.
void transcript_gave_up(Transcript& t);

// The meaning of a command frame ("MF_READ  block 04"), as the transcript writes it.
std::string command_frame_meaning(const uint8_t* frame, uint32_t n);
// The meaning of a good answer frame to command code ("status 00  ATQA 04 00 (...)").
std::string answer_frame_meaning(uint8_t code, const ResponseFrame& frame);
