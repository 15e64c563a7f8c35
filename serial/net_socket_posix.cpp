// TCP for the network ports on POSIX sockets.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "serial/net_socket.h"

namespace {


// A dead peer (a pulled cable, a powered-off device server) sends nothing, not even a reset:
// keepalive finds it when the line is idle, the user time-out when a frame goes unacknowledged.
void tune(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    int idle = 1, interval = 1, count = 2;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
#ifdef TCP_USER_TIMEOUT
    unsigned int user_timeout_ms = 2500;
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
#endif
}

// One address within the deadline; the socket is non-blocking from here on.
int connect_one(const addrinfo* a, double deadline, int* error) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            *error = errno;
            close(fd);
            return -1;
        }
        pollfd p = {fd, POLLOUT, 0};
        int ready;
        while ((ready = poll(&p, 1, net_left_ms(deadline))) < 0 && errno == EINTR) {
        }
        int result = 0;
        socklen_t size = sizeof result;
        if (ready <= 0) result = ready == 0 ? ETIMEDOUT : errno;
        else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) result = errno;
        // Reset after it was accepted: a server that said its words and closed at once.
        // They wait to be read, and the reads say the rest.
        if (result != 0 && result != ECONNRESET) {
            *error = result;
            close(fd);
            return -1;
        }
    }
    tune(fd);
    return fd;
}

}  // namespace

intptr_t socket_connect(const std::string& host, uint16_t port, int timeout_ms, std::string* why) {
    const double deadline = net_clock_ms() + timeout_ms;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status == EAI_BADFLAGS || (status != 0 && status != EAI_NONAME && status != EAI_AGAIN)) {
        hints.ai_flags = AI_NUMERICSERV;  // without AI_ADDRCONFIG: a host with loopback only
        status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    }
    if (status != 0) {
        *why = std::string("cannot resolve ") + host + ": " + gai_strerror(status);
        return NO_SOCKET;
    }
    int error = ETIMEDOUT;
    int fd = -1;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        if (net_left_ms(deadline) == 0) break;
        fd = connect_one(a, deadline, &error);
    }
    freeaddrinfo(found);
    if (fd < 0) {
        *why = strerror(error);
        return NO_SOCKET;
    }
    return fd;
}

void socket_close(intptr_t s) {
    if (s != NO_SOCKET) close((int)s);
}

int socket_send(intptr_t s, const uint8_t* bytes, uint32_t n, int timeout_ms, std::string* why) {
    const int fd = (int)s;
    const double deadline = net_clock_ms() + timeout_ms;
    uint32_t sent = 0;
    while (sent < n) {
        // MSG_NOSIGNAL: a closed connection is an error to report, not SIGPIPE.
        const ssize_t done = send(fd, bytes + sent, n - sent, MSG_NOSIGNAL);
        if (done > 0) {
            sent += (uint32_t)done;
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            *why = strerror(errno);
            return SOCKET_FAILED;
        }
        const int wait = net_left_ms(deadline);
        pollfd p = {fd, POLLOUT, 0};
        if (wait == 0 || (poll(&p, 1, wait) < 0 && errno != EINTR)) {
            *why = "the server takes no more bytes";
            return SOCKET_FAILED;
        }
    }
    return 0;
}

int socket_receive(intptr_t s, uint8_t* out, uint32_t room, int wait_ms, std::string* why) {
    const int fd = (int)s;
    pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, wait_ms);
    if (ready < 0) {
        if (errno == EINTR) return 0;
        *why = strerror(errno);
        return SOCKET_FAILED;
    }
    if (ready == 0) return 0;
    const ssize_t got = recv(fd, out, room, 0);
    if (got > 0) return (int)got;
    if (got == 0) return SOCKET_CLOSED;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    *why = strerror(errno);
    return SOCKET_FAILED;
}
