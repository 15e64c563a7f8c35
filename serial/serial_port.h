// Serial port access: a line as a byte pipe, a device or a serial line shared over TCP.
// One header; serial_open picks the backend by the address form (port_address.h): the
// build's win32_serial.cpp or posix_serial.cpp for devices, net_port.cpp for
// rfc2217:// and socket:// (on the build's net_socket_*.cpp). port_table.cpp puts the
// window's numbered ports (COM1 to COM4) on top of the devices.
#pragma once

#include <cstdint>
#include <string>

#include "serial/telnet.h"

enum {
    ERR_OPEN = -1,       // opening the device failed (also: port number outside 1 to 4)
    ERR_SETUP = -2,      // SetupComm failed
    ERR_GET_STATE = -3,  // GetCommState failed
    ERR_SET_STATE = -4,  // SetCommState failed
    ERR_TIMEOUTS = -5,   // SetCommTimeouts failed
    ERR_WRITE = -6,      // WriteFile failed or wrote nothing
    ERR_READ = -7,       // ReadFile failed
    ERR_CLOSE = -8,      // CloseHandle failed, or the port is not open
    ERR_ADDRESS = -9,    // the text is no address (port_address.h): a caller's mistake
};

enum SerialBackend { SERIAL_DEVICE = 0, SERIAL_RFC2217 = 1, SERIAL_SOCKET = 2 };

enum { PORT_COUNT = 4, READ_CHUNK_SIZE = 1000 };

// -1 is both INVALID_HANDLE_VALUE and "no descriptor", so one value marks an empty entry.
const intptr_t PORT_EMPTY = -1;

struct ReadChunk {
    uint32_t count;
    uint8_t data[READ_CHUNK_SIZE];
};

// One open line: what a program that holds its own connection keeps.
struct SerialPort {
    intptr_t handle = PORT_EMPTY;  // the device's handle or descriptor, or the socket
    uint32_t read_mode = 0;        // the device backend's note of the read time-outs in force
    int backend = SERIAL_DEVICE;   // SerialBackend
    TelnetMachine telnet;          // SERIAL_RFC2217: where the server's bytes left it
    std::string name;              // network: the address, as messages name it
    std::string heard;             // network: the last bytes the server sent (its words at a close)
};

// parity, byte_size and stop_bits take the values of the DCB fields (0 = none, 8, 0 = one).
// path is a device file, a Windows port name such as COM7 or \\.\COM12, or a network
// address; over rfc2217:// the rate and format are asked of the server and its answers
// checked, over socket:// they are the server's to set (nothing is sent but the line's
// bytes). A failed open keeps nothing open; ERR_ADDRESS says the text was no address.
int serial_open(SerialPort& port, const char* path, uint32_t baud, int parity, int byte_size,
                int stop_bits);
int serial_close(SerialPort& port);
// 0 once all length bytes are written.
int serial_write(SerialPort& port, const uint8_t* bytes, uint32_t length);
// Returns as soon as any byte is there, or after wait_ms with none (count 0).
int serial_read(SerialPort& port, ReadChunk& chunk, int wait_ms);
// Why the last failed open, read or write of this thread failed: the system's own words, or
// the server's ("the server set 9600 baud, 115200 was asked").
const char* port_error_text();
// The device behind the window's port n: "\\.\COMn" on Windows; on POSIX systems the
// path in VMR410_COM<n>, else /dev/ttyS<n-1>.
std::string port_device_path(int n);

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
