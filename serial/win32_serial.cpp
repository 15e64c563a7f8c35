// Serial port access through the Windows communication functions.
#include <windows.h>

#include <cstdio>

#include "serial/serial_port.h"

PortTable port_table = {{PORT_EMPTY, PORT_EMPTY, PORT_EMPTY, PORT_EMPTY, PORT_EMPTY}};

static bool valid_port(int n) { return n >= 1 && n <= PORT_COUNT; }

static HANDLE port_handle(int n) { return reinterpret_cast<HANDLE>(port_table.handle[n]); }

// A failed open must not leave a handle behind: the table entry would otherwise hold
// a half-configured port that no later open or close could reach.
static int fail_open(int n, int code) {
    CloseHandle(port_handle(n));
    port_table.handle[n] = PORT_EMPTY;
    return code;
}

int open_port(int n, uint32_t baud, int parity, int byte_size, int stop_bits) {
    if (!valid_port(n) || port_table.handle[n] != PORT_EMPTY) return ERR_OPEN;

    char path[32];
    snprintf(path, sizeof path, "\\\\.\\COM%d", n);
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) return ERR_OPEN;
    port_table.handle[n] = reinterpret_cast<intptr_t>(handle);

    if (!SetupComm(handle, 1024, 1024)) return fail_open(n, ERR_SETUP);

    DCB dcb;
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) return fail_open(n, ERR_GET_STATE);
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
    if (!SetCommState(handle, &dcb)) return fail_open(n, ERR_SET_STATE);

    COMMTIMEOUTS timeouts;
    if (!GetCommTimeouts(handle, &timeouts)) return fail_open(n, ERR_TIMEOUTS);
    timeouts.ReadIntervalTimeout = 100;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 10;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 10;
    if (!SetCommTimeouts(handle, &timeouts)) return fail_open(n, ERR_TIMEOUTS);
    return 0;
}

int close_port(int n) {
    if (!valid_port(n) || port_table.handle[n] == PORT_EMPTY) return ERR_CLOSE;
    HANDLE handle = port_handle(n);
    port_table.handle[n] = PORT_EMPTY;
    return CloseHandle(handle) ? 0 : ERR_CLOSE;
}

int write_port(int n, const uint8_t* bytes, uint32_t length) {
    if (!valid_port(n) || port_table.handle[n] == PORT_EMPTY) return ERR_WRITE;
    uint32_t sent = 0;
    while (sent < length) {
        DWORD written = 0;
        if (!WriteFile(port_handle(n), bytes + sent, length - sent, &written, NULL)) return ERR_WRITE;
        // A stalled line returns after the write time-out with nothing written.
        if (written == 0) return ERR_WRITE;
        sent += written;
    }
    return 0;
}

int read_port(int n, ReadChunk& chunk) {
    chunk.count = 0;
    if (!valid_port(n) || port_table.handle[n] == PORT_EMPTY) return ERR_READ;
    DWORD got = 0;
    if (!ReadFile(port_handle(n), chunk.data, READ_CHUNK_SIZE, &got, NULL)) return ERR_READ;
    chunk.count = got;
    return 0;
}
