// A connection to the reader module for programs that send a command and wait for its
// answer (the command-line tool, the module check, the PC/SC driver), on the same frame
// format, parser and serial backend as the window.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
};

struct ReaderLink {
    SerialPort port;
    uint32_t baud = 0;
    FrameParser parser{};
    Transcript* transcript = nullptr;  // watches every byte both ways, or null
    double sent_ms = 0;           // link_clock_ms when it went out: what LinkAnswer.ms counts from
    std::vector<LinkAnswer> pending;  // frames that came after the awaited one
};

// A steady clock in milliseconds (the origin is arbitrary).
double link_clock_ms();
// Whether text names one of the window's ports, COM1 to COM4 (any case); sets n.
bool link_port_number(const char* text, int* n);

// Opens PORT (a device path, or COM1..COM4: the window's devices) at BAUD, 8N1. 0, or the
// serial layer's ERR_ code with the system's own reason in error. Leaves transcript as it is.
int link_open(ReaderLink& link, const char* port, uint32_t baud, std::string& error);
void link_close(ReaderLink& link);

// Sends one command frame and waits up to timeout_ms for its answer. Frames still pending
// from earlier commands, and bytes already waiting on the line, are dropped first (into the
// transcript), so a late answer is never taken for this one.
LinkAnswer link_command(ReaderLink& link, uint8_t code, const uint8_t* data, uint32_t count,
                        int timeout_ms);
// Writes any bytes (a broken frame, for the module check) and waits as link_command does.
LinkAnswer link_raw(ReaderLink& link, const uint8_t* bytes, uint32_t n, int timeout_ms);
// Listens for ms more and returns whatever complete frames came (a second answer to one
// command shows up here).
std::vector<LinkAnswer> link_drain(ReaderLink& link, int ms);

// The time n bytes take on the line at baud (10 bits a byte), in milliseconds.
double line_ms(uint32_t baud, uint32_t n);
// The error word of an answer that is not one: "timeout", "checksum", "port", "too long".
const char* link_error_word(int result);
