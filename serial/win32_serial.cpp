// Serial port access through the Windows communication functions.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "serial/serial_backend.h"

static HANDLE port_handle(const SerialPort& port) { return reinterpret_cast<HANDLE>(port.handle); }

// The words of GetLastError, kept before any clean-up can overwrite it.
static int failed(int code) {
    const DWORD error = GetLastError();
    char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                             error, 0, text, sizeof text, NULL);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
    if (n == 0) n = (DWORD)snprintf(text, sizeof text, "system error %lu", (unsigned long)error);
    text[n < sizeof text ? n : sizeof text - 1] = 0;
    return port_failed(code, text);
}

// A failed open must not leave a handle behind: the record would otherwise hold a
// half-configured port that no later open or close could reach.
static int fail_open(HANDLE handle, int code) {
    failed(code);
    CloseHandle(handle);
    return code;
}

std::string port_device_path(int n) { return "\\\\.\\COM" + std::to_string(n); }

// read_mode: 0 the window's read time-outs, else 1 + the wait of the last serial_read that
// had to wait, so the time-outs are only set again when the wait changes. The record knows
// what is in force: nothing is read back.
static COMMTIMEOUTS timeouts_for(DWORD mode) {
    COMMTIMEOUTS timeouts;
    if (mode == 0) {
        // The window's tick read: what came in about 10 ms.
        timeouts.ReadIntervalTimeout = 100;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 10;
    } else {
        // Up to the wait for the bytes asked for, with no interval time-out.
        timeouts.ReadIntervalTimeout = 0;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = mode - 1;
    }
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 10;
    return timeouts;
}

int device_open(SerialPort& port, const char* device, uint32_t baud, int parity, int byte_size,
                int stop_bits) {
    if (port.handle != PORT_EMPTY) {
        SetLastError(ERROR_BUSY);
        return failed(ERR_OPEN);
    }

    // COM10 and up open only through the device namespace; COM1 to COM9 either way.
    const std::string path = strncmp(device, "\\\\", 2) == 0 ? std::string(device) : "\\\\.\\" + std::string(device);
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) return failed(ERR_OPEN);

    if (!SetupComm(handle, 1024, 1024)) return fail_open(handle, ERR_SETUP);

    DCB dcb;
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) return fail_open(handle, ERR_GET_STATE);
    dcb.BaudRate = baud;
    dcb.ByteSize = static_cast<BYTE>(byte_size);
    dcb.Parity = static_cast<BYTE>(parity);
    dcb.StopBits = static_cast<BYTE>(stop_bits);
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(handle, &dcb)) return fail_open(handle, ERR_SET_STATE);

    COMMTIMEOUTS timeouts = timeouts_for(0);
    if (!SetCommTimeouts(handle, &timeouts)) return fail_open(handle, ERR_TIMEOUTS);
    port.handle = reinterpret_cast<intptr_t>(handle);
    port.read_mode = 0;
    port.backend = SERIAL_DEVICE;
    return 0;
}

int device_close(SerialPort& port) {
    if (port.handle == PORT_EMPTY) return ERR_CLOSE;
    HANDLE handle = port_handle(port);
    port.handle = PORT_EMPTY;
    return CloseHandle(handle) ? 0 : ERR_CLOSE;
}

int device_write(SerialPort& port, const uint8_t* bytes, uint32_t length) {
    if (port.handle == PORT_EMPTY) return ERR_WRITE;
    uint32_t sent = 0;
    while (sent < length) {
        DWORD written = 0;
        if (!WriteFile(port_handle(port), bytes + sent, length - sent, &written, NULL))
            return failed(ERR_WRITE);
        // A stalled line returns after the write time-out with nothing written.
        if (written == 0) {
            SetLastError(ERROR_TIMEOUT);
            return failed(ERR_WRITE);
        }
        sent += written;
    }
    return 0;
}

static bool set_read_timeouts(SerialPort& port, DWORD mode) {
    if (port.read_mode == mode) return true;
    COMMTIMEOUTS timeouts = timeouts_for(mode);
    if (!SetCommTimeouts(port_handle(port), &timeouts)) return false;
    port.read_mode = mode;
    return true;
}

// The bytes already in the driver's queue, read without waiting: a read of exactly that
// many returns at once, in Windows and in Wine alike, whatever the time-outs.
static int read_queued(SerialPort& port, ReadChunk& chunk) {
    DWORD errors = 0;
    COMSTAT status;
    if (!ClearCommError(port_handle(port), &errors, &status)) return failed(ERR_READ);
    const DWORD room = READ_CHUNK_SIZE - chunk.count;
    const DWORD want = status.cbInQue < room ? status.cbInQue : room;
    if (want == 0) return 0;
    DWORD got = 0;
    if (!ReadFile(port_handle(port), chunk.data + chunk.count, want, &got, NULL)) return failed(ERR_READ);
    chunk.count += got;
    return 0;
}

int device_read(SerialPort& port, ReadChunk& chunk, int wait_ms) {
    chunk.count = 0;
    if (port.handle == PORT_EMPTY) return ERR_READ;
    DWORD got = 0;
    if (wait_ms < 0) {
        // The window's tick read, with the time-outs set at open.
        if (!set_read_timeouts(port, 0)) return failed(ERR_READ);
        if (!ReadFile(port_handle(port), chunk.data, READ_CHUNK_SIZE, &got, NULL)) return failed(ERR_READ);
        chunk.count = got;
        return 0;
    }
    // What is waiting comes without a read that waits, and a zero wait asks no more. (A
    // read that finds the queue empty costs Wine a round trip to its server for the
    // time-outs, and one that gets fewer bytes than it asked for waits for more.)
    if (read_queued(port, chunk) != 0) return ERR_READ;
    if (chunk.count > 0 || wait_ms == 0) return 0;
    // Else one byte, within the wait: the read returns the moment it comes, then the rest
    // of what came with it.
    if (!set_read_timeouts(port, 1 + (DWORD)wait_ms)) return failed(ERR_READ);
    if (!ReadFile(port_handle(port), chunk.data, 1, &got, NULL)) return failed(ERR_READ);
    chunk.count = got;
    if (got == 0) return 0;
    return read_queued(port, chunk);
}
