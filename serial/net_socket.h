// TCP for the network ports: one header, net_socket_posix.cpp or net_socket_win32.cpp
// (Winsock) picked by the build. Every call waits at most as long as it is told to; none
// keeps state but the socket.
#pragma once

#include <cstdint>
#include <string>

enum : intptr_t { NO_SOCKET = -1 };

enum {
    SOCKET_CLOSED = -1,  // the server closed the connection
    SOCKET_FAILED = -2,  // the connection failed: why says how
};

// Connects to host:port (a name, IPv4 or IPv6), trying each address the resolver gives
// until timeout_ms has passed. The socket has TCP_NODELAY, so that a frame goes out at
// once, and keepalive probes with a user time-out that find a dead peer within about
// 2.5 s. NO_SOCKET on failure, why in the system's words ("Connection refused").
intptr_t socket_connect(const std::string& host, uint16_t port, int timeout_ms, std::string* why);
void socket_close(intptr_t s);
// All n bytes, in one send where the socket takes them (it does, for a frame): 0 or
// SOCKET_FAILED once timeout_ms passes with bytes left.
int socket_send(intptr_t s, const uint8_t* bytes, uint32_t n, int timeout_ms, std::string* why);
// Waits up to wait_ms for bytes: how many came (0: none within the wait), SOCKET_CLOSED or
// SOCKET_FAILED.
int socket_receive(intptr_t s, uint8_t* out, uint32_t room, int wait_ms, std::string* why);

// The network ports' deadlines: a steady clock in milliseconds, and what is left until a
// deadline, rounded up so that no wait ends before it (0 once it has passed). In
// net_port.cpp, for the sockets of either system too.
double net_clock_ms();
int net_left_ms(double deadline);
