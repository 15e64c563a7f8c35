// The window's numbered ports on top of the device calls: the table holds the handle of
// each port number, as the window's connection control expects.
#include "serial/serial_port.h"

PortTable port_table = {{PORT_EMPTY, PORT_EMPTY, PORT_EMPTY, PORT_EMPTY, PORT_EMPTY}, {nullptr, nullptr, nullptr}};

static bool valid_port(int n) { return n >= 1 && n <= PORT_COUNT; }

// The table keeps handles only; the window's reads all use the time-outs set at open.
static SerialPort entry(int n) {
    SerialPort port;
    port.handle = valid_port(n) ? port_table.handle[n] : PORT_EMPTY;
    return port;
}

int open_port(int n, uint32_t baud, int parity, int byte_size, int stop_bits) {
    if (!valid_port(n)) return ERR_OPEN;
    const std::string path = port_device_path(n);
    // A port this program already holds is as busy as one another program holds: the
    // device call refuses a record that is open.
    SerialPort port = entry(n);
    const int result = serial_open(port, path.c_str(), baud, parity, byte_size, stop_bits);
    if (result == 0) port_table.handle[n] = port.handle;
    return result;
}

int close_port(int n) {
    SerialPort port = entry(n);
    if (port.handle == PORT_EMPTY) return ERR_CLOSE;
    port_table.handle[n] = PORT_EMPTY;
    return serial_close(port);
}

int write_port(int n, const uint8_t* bytes, uint32_t length) {
    SerialPort port = entry(n);
    const int result = serial_write(port, bytes, length);
    if (result == 0 && port_table.tap.written) port_table.tap.written(port_table.tap.context, bytes, length);
    return result;
}

int read_port(int n, ReadChunk& chunk) {
    SerialPort port = entry(n);
    const int result = serial_read(port, chunk, -1);
    if (result == 0 && port_table.tap.read) port_table.tap.read(port_table.tap.context, chunk.data, chunk.count);
    return result;
}
