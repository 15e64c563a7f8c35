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

#include "host/files.h"
#include "reader/reader_protocol.h"

struct Transcript {
    FILE* file = nullptr;      // null: nothing is written
    int error = 0;             // errno of the first write that failed, 0 while all went well
    double start_ms = 0;       // the time origin
    double last_ms = 0;        // the time of the last line written
    uint8_t last_code = 0;     // the command the frames that follow answer
    bool command_out = false;  // a command went out since the transcript started
    int answers = 0;           // frames since that command
    bool gave_up = false;      // the link stopped waiting for its answer: later frames are late
    FrameParser framer{};      // groups the bytes read into frames
    std::vector<uint8_t> outside;  // bytes read outside frames, not yet written
    // A frame whose first byte was read before the last command went out answers the one
    // before it.
    uint32_t baud = 0;         // the line's rate (0: not known)
    double sent_ms = 0;        // transcript_clock_ms when the last command went out
    double frame_read_ms = 0;  // when the read that brought the framer's first byte came
    double read_ms = 0;        // when the read being framed came
    uint8_t earlier_code = 0;  // the command before the last
    bool earlier_out = false;  // there was one
    bool earlier_gave_up = false;
    // Set by the waiting link, which tells whose each frame is once it has listened on
    // (transcript_judge): the frames wait here for its word, in the order they came.
    bool judged_by_link = false;
    struct Held {
        std::vector<uint8_t> bytes;
        double ms;  // when it was read
    };
    std::vector<Held> held;
};

// Whose a frame is, as the waiting link judged it.
enum FrameRole {
    ROLE_ANSWER,   // the command's answer
    ROLE_EXTRA,    // a second answer to the command
    ROLE_LATE,     // the answer to a command the link had given up on
    ROLE_NOTHING,  // came before any command
    ROLE_UNSURE,   // the command's, or the one before's: the line cannot tell
};

// A steady clock in milliseconds (the origin is arbitrary).
double transcript_clock_ms();

// Writes to a file of the caller's (stdout, say), from now.
void transcript_start(Transcript& t, FILE* file);
// Flushes the file (the caller closes it). 0, or the errno of the first write or flush
// that failed.
int transcript_close(Transcript& t);

// A transcript into a file of the run's (--log FILE), opened with output_open before
// anything is sent.
struct TranscriptFile {
    OutputFile file;
    Transcript transcript;
};
// Once the line is open: empties the file and starts the transcript on it. false when the
// file cannot be begun; the transcript then holds the file's error, as a failed write would.
bool transcript_file_begin(TranscriptFile& log);
// Closes the transcript and its file: 0, or the errno of the first write, flush or close
// that failed (in log.file.error too, for output_failure).
int transcript_file_close(TranscriptFile& log);

// The line's rate.
void transcript_line_rate(Transcript& t, uint32_t baud);
// The bytes of a write that succeeded; sent_ms (transcript_clock_ms) when the write began
// (-1: now): a frame whose first byte was read before it answers the command before.
void transcript_written(Transcript& t, const uint8_t* bytes, uint32_t n, double sent_ms = -1);
// One receive tick's idle countdown, as the reader's parser runs it before each read: a
// partial frame it abandons is written as dropped.
void transcript_tick(Transcript& t);
// The bytes of one read (n may be 0), read at read_ms (transcript_clock_ms; -1: now).
void transcript_read(Transcript& t, const uint8_t* bytes, uint32_t n, double read_ms = -1);
// The link dropped the partial frame its parser held, before a new command.
void transcript_drop_partial(Transcript& t);
// The link gave up waiting for the answer to the last command: frames that still come
// are its late answer.
void transcript_gave_up(Transcript& t);
// From now on the frames are written once the link says whose they are.
void transcript_judged_by_link(Transcript& t);
// The link's word on the oldest frame not yet written: its role, the command it answers
// (code; with ROLE_UNSURE, other is the command before), and whether to note that it began
// before the command could have crossed the line at the nominal rate (on a line that
// otherwise keeps it).
void transcript_judge(Transcript& t, FrameRole role, uint8_t code, uint8_t other, bool early);
