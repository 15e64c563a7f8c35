// Inside the serial layer: the backends serial_open chooses among, and the one place a
// failure's words are kept. Callers use serial_port.h only.
#pragma once

#include <string>

#include "serial/port_address.h"
#include "serial/serial_port.h"

// The device files or COM ports: win32_serial.cpp or posix_serial.cpp, picked by the build.
int device_open(SerialPort& port, const char* path, uint32_t baud, int parity, int byte_size, int stop_bits);
int device_close(SerialPort& port);
int device_write(SerialPort& port, const uint8_t* bytes, uint32_t length);
int device_read(SerialPort& port, ReadChunk& chunk, int wait_ms);

// A line shared over TCP (net_port.cpp, portable, on the sockets of net_socket.h).
int net_open(SerialPort& port, const PortAddress& address, uint32_t baud, int parity, int byte_size,
             int stop_bits);
int net_close(SerialPort& port);
int net_write(SerialPort& port, const uint8_t* bytes, uint32_t length);
int net_read(SerialPort& port, ReadChunk& chunk, int wait_ms);

// Keeps why this thread's last call failed, for port_error_text; returns code.
int port_failed(int code, const std::string& why);
