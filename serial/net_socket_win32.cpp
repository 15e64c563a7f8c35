// TCP for the network ports on Winsock. WSAStartup runs once, at the first connection.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "serial/net_socket.h"

namespace {


// Turns a Winsock error code into the system's text, cut back to a bare phrase so that callers can
// set it inside a longer sentence. The codes getaddrinfo returns on Windows are Winsock codes too,
// so socket_connect passes them here as well.
std::string words_of(int error) {
    char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, (DWORD)error, 0,
                             text, sizeof text, NULL);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
    if (n == 0) n = (DWORD)snprintf(text, sizeof text, "Winsock error %d", error);
    // snprintf returns the length it wanted, which may exceed the buffer, so the index is clamped
    // before the terminator is written.
    text[n < sizeof text ? n : sizeof text - 1] = 0;
    return text;
}

bool started(std::string* why) {
    static std::once_flag once;
    static int result = 0;
    // Threads that arrive during the first call wait here until result is set. A failed start is
    // kept, not retried: each later connection reports the same error.
    std::call_once(once, [] {
        WSADATA data;
        result = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (result != 0) *why = "Winsock did not start: " + words_of(result);
    return result == 0;
}

// A dead peer sends nothing: keepalive probes every second find it within a few seconds.
void tune(SOCKET s) {
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&on, sizeof on);
    tcp_keepalive keepalive = {1, 1000, 1000};
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, NULL, 0, &returned, NULL, NULL);
}

// One address within the deadline; the socket is non-blocking from here on.
SOCKET connect_one(const addrinfo* a, double deadline, int* error) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return INVALID_SOCKET;
    }
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    if (connect(s, a->ai_addr, (int)a->ai_addrlen) != 0) {
        const int e = WSAGetLastError();
        // A non-blocking connect normally reports WSAEWOULDBLOCK while the handshake runs; any
        // other code is a final failure.
        if (e != WSAEWOULDBLOCK) {
            *error = e;
            closesocket(s);
            return INVALID_SOCKET;
        }
        // Winsock reports a failed connect in the except set, not the writable one. Without the
        // failed set, a refused connection would look like silence until the deadline.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        const int wait = net_left_ms(deadline);
        // select takes seconds and microseconds: 2500 ms becomes {2, 500000}.
        timeval tv = {wait / 1000, (wait % 1000) * 1000};
        const int ready = select(0, NULL, &writable, &failed, &tv);
        int result = 0;
        int size = sizeof result;
        // Zero from select means the deadline passed. Otherwise SO_ERROR holds the outcome of the
        // connect, and a socket in the failed set counts as refused even when SO_ERROR reads 0.
        if (ready <= 0) result = ready == 0 ? WSAETIMEDOUT : WSAGetLastError();
        else if (getsockopt(s, SOL_SOCKET, SO_ERROR, (char*)&result, &size) != 0) result = WSAGetLastError();
        else if (result == 0 && FD_ISSET(s, &failed)) result = WSAECONNREFUSED;
        if (result != 0) {
            *error = result;
            closesocket(s);
            return INVALID_SOCKET;
        }
    }
    tune(s);
    return s;
}

}  // namespace

intptr_t socket_connect(const std::string& host, uint16_t port, int timeout_ms, std::string* why) {
    if (!started(why)) return NO_SOCKET;
    // Taken before the name is resolved, so a slow lookup leaves less time for the addresses.
    const double deadline = net_clock_ms() + timeout_ms;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        *why = "cannot resolve " + host + ": " + words_of(status);
        return NO_SOCKET;
    }
    // Stands if the deadline passes before an address is tried; after that, the last failed
    // address gives the reason.
    int error = WSAETIMEDOUT;
    SOCKET s = INVALID_SOCKET;
    for (const addrinfo* a = found; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
        if (net_left_ms(deadline) == 0) break;
        s = connect_one(a, deadline, &error);
    }
    freeaddrinfo(found);
    if (s == INVALID_SOCKET) {
        *why = words_of(error);
        return NO_SOCKET;
    }
    return (intptr_t)s;
}

void socket_close(intptr_t s) {
    if (s != NO_SOCKET) closesocket((SOCKET)s);
}

int socket_send(intptr_t handle, const uint8_t* bytes, uint32_t n, int timeout_ms, std::string* why) {
    const SOCKET s = (SOCKET)handle;
    const double deadline = net_clock_ms() + timeout_ms;
    uint32_t sent = 0;
    while (sent < n) {
        // Sends first and waits only when the socket's buffer is full. send may take part of the
        // bytes, so the loop goes on from sent.
        const int done = send(s, (const char*)bytes + sent, (int)(n - sent), 0);
        if (done > 0) {
            sent += (uint32_t)done;
            continue;
        }
        const int e = WSAGetLastError();
        if (done < 0 && e != WSAEWOULDBLOCK) {
            *why = words_of(e);
            return SOCKET_FAILED;
        }
        // If select times out, the loop tries send once more; if that would still block, wait is 0
        // and the call fails.
        const int wait = net_left_ms(deadline);
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(s, &writable);
        timeval tv = {wait / 1000, (wait % 1000) * 1000};
        if (wait == 0 || select(0, NULL, &writable, NULL, &tv) < 0) {
            *why = "the server takes no more bytes";
            return SOCKET_FAILED;
        }
    }
    return 0;
}

int socket_receive(intptr_t handle, uint8_t* out, uint32_t room, int wait_ms, std::string* why) {
    const SOCKET s = (SOCKET)handle;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval tv = {wait_ms / 1000, (wait_ms % 1000) * 1000};
    const int ready = select(0, &readable, NULL, NULL, &tv);
    if (ready < 0) {
        *why = words_of(WSAGetLastError());
        return SOCKET_FAILED;
    }
    // Zero means only that nothing came in time, which is why an orderly close, where recv returns
    // 0, has its own code.
    if (ready == 0) return 0;
    const int got = recv(s, (char*)out, (int)room, 0);
    if (got > 0) return got;
    if (got == 0) return SOCKET_CLOSED;
    const int e = WSAGetLastError();
    // The socket is non-blocking, so a readiness that has gone by the time of recv counts as no
    // bytes, not as a failure.
    if (e == WSAEWOULDBLOCK) return 0;
    *why = words_of(e);
    return SOCKET_FAILED;
}
