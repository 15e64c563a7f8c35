// The one entry to every kind of line: the address form picks the backend, and each port
// remembers which it has, so that the calls after the open need no address.

#include "serial/serial_backend.h"

// Kept as text when the failure happens: a server's own words are gone once its socket is
// closed, and each module of a check has its own thread.
static thread_local std::string last_error;

int port_failed(int code, const std::string& why) {
    last_error = why;
    return code;
}

const char* port_error_text() { return last_error.c_str(); }

int serial_open(SerialPort& port, const char* path, uint32_t baud, int parity, int byte_size,
                int stop_bits) {
    PortAddress address;
    std::string error;
    if (!parse_port_address(path, &address, &error)) return port_failed(ERR_ADDRESS, error);
    if (is_network_address(address)) return net_open(port, address, baud, parity, byte_size, stop_bits);
    // COM1 to COM4 are device names here; the window's table gives them their devices.
    return device_open(port, path, baud, parity, byte_size, stop_bits);
}

int serial_close(SerialPort& port) {
    return port.backend == SERIAL_DEVICE ? device_close(port) : net_close(port);
}

int serial_write(SerialPort& port, const uint8_t* bytes, uint32_t length) {
    return port.backend == SERIAL_DEVICE ? device_write(port, bytes, length) : net_write(port, bytes, length);
}

int serial_read(SerialPort& port, ReadChunk& chunk, int wait_ms) {
    return port.backend == SERIAL_DEVICE ? device_read(port, chunk, wait_ms) : net_read(port, chunk, wait_ms);
}
