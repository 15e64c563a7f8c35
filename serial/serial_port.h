// Serial port access: a device as a byte pipe. One header; the build picks
// win32_serial.cpp or posix_serial.cpp for the device calls, and port_table.cpp puts the
// window's numbered ports (COM1 to COM4) on top of them.
#pragma once

#include <cstdint>

enum {
    ERR_OPEN = -1,       // opening the device failed (also: port number outside 1 to 4)
    ERR_SETUP = -2,      // SetupComm failed
    ERR_GET_STATE = -3,  // GetCommState failed
    ERR_SET_STATE = -4,  // SetCommState failed
    ERR_TIMEOUTS = -5,   // SetCommTimeouts failed
    ERR_WRITE = -6,      // WriteFile failed or wrote nothing
    ERR_READ = -7,       // ReadFile failed
    ERR_CLOSE = -8,      // CloseHandle failed, or the port is not open
};

enum { PORT_COUNT = 4, READ_CHUNK_SIZE = 1000 };

// -1 is both INVALID_HANDLE_VALUE and "no descriptor", so one value marks an empty entry.
const intptr_t PORT_EMPTY = -1;

struct ReadChunk {
    uint32_t count;
    uint8_t data[READ_CHUNK_SIZE];
};

// One open device, named by its path: what a program that holds its own connection keeps.
struct SerialPort {
    intptr_t handle = PORT_EMPTY;
    uint32_t read_mode = 0;  // the backend's note of the read time-outs in force
};

// parity, byte_size and stop_bits take the values of the DCB fields (0 = none, 8, 0 = one).
// path is a device file, or a Windows port name such as COM7 or \\.\COM12. A failed open
// keeps nothing open.
int serial_open(SerialPort& port, const char* path, uint32_t baud, int parity, int byte_size,
                int stop_bits);
int serial_close(SerialPort& port);
// 0 once all length bytes are written.
int serial_write(SerialPort& port, const uint8_t* bytes, uint32_t length);
// Returns as soon as any byte is there, or after wait_ms with none (count 0).
int serial_read(SerialPort& port, ReadChunk& chunk, int wait_ms);
// The system's own words for why the last failed open, read or write of this thread failed.
const char* port_error_text();
// The device behind the window's port n: "\\.\COMn" on Windows; on POSIX systems the
// path in VMR410_COM<n>, else /dev/ttyS<n-1>. Into out (at least 300 bytes).
void port_device_path(int n, char* out, uint32_t size);

// An observer of the window's ports (its transcript): the bytes of every write that
// succeeded and of every read, as they crossed the line. Empty members: nobody watches.
struct LineTap {
    void* context;
    void (*written)(void* context, const uint8_t* bytes, uint32_t n);
    void (*read)(void* context, const uint8_t* bytes, uint32_t n);  // n may be 0
};

// The window's ports, numbered 1 to 4.
struct PortTable {
    intptr_t handle[PORT_COUNT + 1];  // indexed by port number; [0] unused
    LineTap tap;
};
extern PortTable port_table;

int open_port(int n, uint32_t baud, int parity, int byte_size, int stop_bits);
int close_port(int n);
int write_port(int n, const uint8_t* bytes, uint32_t length);
// One read within the window's time-outs: what came in about 10 ms, possibly nothing.
int read_port(int n, ReadChunk& chunk);
