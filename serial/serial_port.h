// Serial port access: a COM port (1 to 4) as a byte pipe.
// One header; the build picks win32_serial.cpp or posix_serial.cpp.
#pragma once

#include <cstdint>

enum {
    ERR_OPEN = -1,       // opening the device failed (also: port number outside 1 to 4)
    ERR_SETUP = -2,      // SetupComm failed
    ERR_GET_STATE = -3,  // GetCommState failed
    ERR_SET_STATE = -4,  // SetCommState failed
    ERR_TIMEOUTS = -5,   // GetCommTimeouts or SetCommTimeouts failed
    ERR_WRITE = -6,      // WriteFile failed or wrote nothing
    ERR_READ = -7,       // ReadFile failed
    ERR_CLOSE = -8,      // CloseHandle failed, or the port is not open
};

enum { PORT_COUNT = 4, READ_CHUNK_SIZE = 1000 };

// -1 is both INVALID_HANDLE_VALUE and "no descriptor", so one value marks an empty entry.
const intptr_t PORT_EMPTY = -1;

struct PortTable {
    intptr_t handle[PORT_COUNT + 1];  // indexed by port number; [0] unused
};

struct ReadChunk {
    uint32_t count;
    uint8_t data[READ_CHUNK_SIZE];
};

extern PortTable port_table;

// parity, byte_size and stop_bits take the values of the DCB fields (0 = none, 8, 0 = one).
int open_port(int n, uint32_t baud, int parity, int byte_size, int stop_bits);
// As open_port, but the device is named by path (a device file, or a Windows port name such
// as COM7 or \\.\COM12) and held in table entry n.
int open_port_path(int n, const char* path, uint32_t baud, int parity, int byte_size,
                   int stop_bits);
// The system's own words for why the last failed open, read or write of this thread failed.
const char* port_error_text();
int close_port(int n);
int write_port(int n, const uint8_t* bytes, uint32_t length);
int read_port(int n, ReadChunk& chunk);
// As read_port, but returns as soon as any byte is there, or after wait_ms with none.
int read_port_wait(int n, ReadChunk& chunk, int wait_ms);
