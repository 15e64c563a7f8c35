// The POSIX sockets of the network ports against a listener on 127.0.0.1.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "serial/net_socket.h"

namespace {

struct Listener {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&a, sizeof a);
        listen(fd, 4);
        socklen_t size = sizeof a;
        getsockname(fd, (sockaddr*)&a, &size);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
};

int option(intptr_t s, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    getsockopt((int)s, level, name, &value, &size);
    return value;
}

}  // namespace

// A frame goes out at once (no Nagle), and a dead peer is found without any byte from it:
// keepalive when the line is idle, the user time-out when a frame goes unacknowledged.
TEST(NetSocket, ConnectsWithNoDelayAndFindsADeadPeer) {
    Listener listener;
    std::string why;
    const intptr_t s = socket_connect("127.0.0.1", listener.port, 1000, &why);
    ASSERT_NE(s, NO_SOCKET) << why;
    EXPECT_EQ(option(s, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(option(s, SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idle = option(s, IPPROTO_TCP, TCP_KEEPIDLE), interval = option(s, IPPROTO_TCP, TCP_KEEPINTVL),
              count = option(s, IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_LE(idle + interval * count, 3) << "an idle dead peer is found within 3 s";
    EXPECT_GT(option(s, IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
    EXPECT_LE(option(s, IPPROTO_TCP, TCP_USER_TIMEOUT), 3000);
    socket_close(s);
}

TEST(NetSocket, ReceivesWhatCameThenTheClose) {
    Listener listener;
    std::string why;
    const intptr_t s = socket_connect("127.0.0.1", listener.port, 1000, &why);
    ASSERT_NE(s, NO_SOCKET) << why;
    const int peer = accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    uint8_t buffer[64];
    EXPECT_EQ(socket_receive(s, buffer, sizeof buffer, 0, &why), 0) << "nothing yet";
    const uint8_t frame[] = {0x02, 0x01, 0x26, 0xD8};
    ASSERT_EQ(socket_send(s, frame, sizeof frame, 1000, &why), 0) << why;
    uint8_t got[8];
    ASSERT_EQ(recv(peer, got, sizeof got, 0), 4);
    ASSERT_EQ(send(peer, "\x02\x00\xFF", 3, 0), 3);
    close(peer);
    EXPECT_EQ(socket_receive(s, buffer, sizeof buffer, 1000, &why), 3);
    EXPECT_EQ(buffer[2], 0xFF);
    EXPECT_EQ(socket_receive(s, buffer, sizeof buffer, 1000, &why), SOCKET_CLOSED);
    socket_close(s);
}

TEST(NetSocket, ARefusalIsAtOnceInTheSystemsWords) {
    uint16_t port;
    {
        Listener gone;
        port = gone.port;
    }
    std::string why;
    EXPECT_EQ(socket_connect("127.0.0.1", port, 1000, &why), NO_SOCKET);
    EXPECT_EQ(why, "Connection refused");
}
