// ser2net 4 in front of a device (a simulator's pty), started privately for a test: its own
// YAML on 127.0.0.1, a port the test picks, no pid or lock files of the machine's, stopped
// at the end. And the small TCP peers ser2net cannot be: a server that accepts and says
// nothing, and a fault proxy (delay, every segment split into single bytes, a dropped
// connection). Nothing here reaches any address but 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// A TCP port nobody listens on now (the kernel's pick for a socket bound to port 0).
inline int free_tcp_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(fd, (sockaddr*)&a, sizeof a);
    socklen_t size = sizeof a;
    getsockname(fd, (sockaddr*)&a, &size);
    close(fd);
    return ntohs(a.sin_port);
}

// Whether a socket listens on 127.0.0.1:port, asked without connecting (a connection to
// ser2net opens its device). The kernel's table of TCP sockets says so; a bind that fails
// would not, as a client of any other test may hold the same port for its own end.
inline bool port_taken(int port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[16];
    snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") return true;  // TCP_LISTEN
    }
    return false;
}

inline int listen_on(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// ser2net with one accepter: "rfc2217" (telnet(rfc2217),tcp(nodelay)), "socket"
// (tcp(nodelay)) or "telnet" (telnet without RFC 2217: a plain telnet port).
struct Ser2net {
    pid_t pid = -1;
    int port = 0;
    std::string kind, dir, log;

    Ser2net(const std::string& device, const std::string& accepter_kind, int line_rate = 115200)
        : kind(accepter_kind) {
        char stem[] = "/tmp/vmr410-ser2net-XXXXXX";
        dir = mkdtemp(stem);
        log = dir + "/ser2net.log";
        // A port picked free can be taken by another test before ser2net binds it, and a
        // ser2net that cannot bind goes on without listening: then once more, on another.
        for (int attempt = 0; attempt < 3 && !listening(); ++attempt) {
            stop(SIGKILL);
            start(device, line_rate);
        }
    }
    void start(const std::string& device, int line_rate) {
        port = free_tcp_port();
        const std::string accepter = kind == "rfc2217" ? "telnet(rfc2217),tcp(nodelay)"
                                     : kind == "telnet" ? "telnet,tcp(nodelay)"
                                                        : "tcp(nodelay)";
        const std::string yaml = dir + "/ser2net.yaml";
        std::ofstream(yaml) << "%YAML 1.1\n---\n"
                            << "connection: &module\n"
                            << "    accepter: " << accepter << ",127.0.0.1," << port << "\n"
                            << "    connector: serialdev," << device << "," << line_rate << "n81,local\n"
                            << "    options:\n"
                            << "      chardelay: false\n"
                            << "      kickolduser: false\n"
                            << "      mdns: false\n";
        pid = fork();
        if (pid == 0) {
            dup2(open("/dev/null", O_RDONLY), 0);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(out, 1);
            dup2(out, 2);
            // In the foreground, its pid file in the test's folder, no UUCP lock files.
            execlp("ser2net", "ser2net", "-n", "-d", "-u", "-P", (dir + "/ser2net.pid").c_str(), "-c",
                   yaml.c_str(), (char*)nullptr);
            _exit(127);
        }
        for (int waited = 0; waited < 10000 && !listening(); waited += 5) usleep(5000);
    }
    ~Ser2net() {
        stop(SIGTERM);
        std::string rm = "rm -rf '" + dir + "'";
        if (system(rm.c_str()) != 0) {
        }
    }
    // ser2net takes SIGTERM as a request to shut down in order, which can wait on a device
    // that takes no more bytes: after 2 s it is killed.
    void stop(int signal) {
        if (pid <= 0) return;
        kill(pid, signal);
        for (int waited = 0; waited < 2000; waited += 5) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            usleep(5000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    bool listening() const { return pid > 0 && kill(pid, 0) == 0 && port_taken(port); }
    std::string url() const { return (kind == "socket" ? "socket://127.0.0.1:" : "rfc2217://127.0.0.1:") + std::to_string(port); }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;
};

// Accepts connections on 127.0.0.1 and says nothing, reads nothing, closes nothing until it
// is destroyed: a server that hangs.
struct SilentServer {
    int port = free_tcp_port();
    int listener = listen_on(port);
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};
    std::thread thread{[this] {
        int held[8];
        int n = 0;
        while (!stopping) {
            pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int fd = accept(listener, nullptr, nullptr);
            if (fd >= 0 && n < 8) held[n++] = fd;
            ++accepted;
        }
        for (int i = 0; i < n; ++i) close(held[i]);
    }};
    ~SilentServer() {
        stopping = true;
        thread.join();
        close(listener);
    }
};

// A proxy on 127.0.0.1 in front of another port, one client at a time, with faults:
// split_bytes sends every byte in a segment of its own, both ways; delay_ms holds each
// segment from the server that long; drop_after closes both sides once that many bytes
// have come from the server (0: never).
struct FaultProxy {
    int target;
    bool split_bytes = false;
    int delay_ms = 0;
    long drop_after = 0;
    int port = free_tcp_port();
    int listener = listen_on(port);
    std::atomic<bool> stopping{false};
    std::atomic<bool> dropped{false};
    std::thread thread;

    explicit FaultProxy(int target_port, bool split = false, int delay = 0, long drop = 0)
        : target(target_port), split_bytes(split), delay_ms(delay), drop_after(drop) {
        thread = std::thread([this] { run(); });
    }
    ~FaultProxy() {
        stopping = true;
        thread.join();
        close(listener);
    }
    std::string url(const char* scheme = "rfc2217") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
    }

private:
    bool pass(int from, int to, bool from_server, long* from_server_count) {
        char buffer[4096];
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got <= 0) return false;
        if (from_server && delay_ms > 0) usleep(delay_ms * 1000);
        if (split_bytes) {
            for (ssize_t i = 0; i < got; ++i)
                if (send(to, buffer + i, 1, MSG_NOSIGNAL) != 1) return false;
        } else if (send(to, buffer, got, MSG_NOSIGNAL) != got) {
            return false;
        }
        if (from_server) {
            *from_server_count += got;
            if (drop_after > 0 && *from_server_count >= drop_after) {
                dropped = true;
                return false;
            }
        }
        return true;
    }
    void run() {
        while (!stopping) {
            pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int client = accept(listener, nullptr, nullptr);
            if (client < 0) continue;
            int on = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            const int server = connect_to(target);
            long from_server = 0;
            while (server >= 0 && !stopping) {
                pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                if (poll(both, 2, 20) <= 0) continue;
                if ((both[0].revents & (POLLIN | POLLHUP | POLLERR)) && !pass(client, server, false, &from_server)) break;
                if ((both[1].revents & (POLLIN | POLLHUP | POLLERR)) && !pass(server, client, true, &from_server)) break;
            }
            if (server >= 0) close(server);
            close(client);
        }
    }
};

// An RFC 2217 server of the test's own, for what ser2net never does: it agrees to
// COM-PORT-OPTION and answers each setting with its value, but for the rate it says it set
// answer_baud instead (0: the one asked), and it leaves the flow control unanswered when
// told. It records every COM-PORT-OPTION command the client sent (code, value) and then
// serves nothing (the line is silent).
struct FakeRfc2217Server {
    uint32_t answer_baud = 0;
    bool answer_flow = true;
    int port = free_tcp_port();
    int listener = listen_on(port);
    std::atomic<bool> stopping{false};
    std::vector<std::pair<int, uint32_t>> commands;  // read only after the destructor's join
    std::vector<uint8_t> first_bytes;                // what came first, before any answer
    std::thread thread;

    FakeRfc2217Server(uint32_t baud, bool flow) : answer_baud(baud), answer_flow(flow) {
        thread = std::thread([this] { run(); });
    }
    void stop() {
        if (!thread.joinable()) return;
        stopping = true;
        thread.join();
        close(listener);
    }
    ~FakeRfc2217Server() { stop(); }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port); }

private:
    static void sub_negotiation(std::vector<uint8_t>& out, uint8_t code, const std::vector<uint8_t>& value) {
        out.insert(out.end(), {255, 250, 44, code});
        for (uint8_t b : value) {
            out.push_back(b);
            if (b == 255) out.push_back(255);
        }
        out.insert(out.end(), {255, 240});
    }
    void run() {
        int client = -1;
        while (!stopping && client < 0) {
            pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) client = accept(listener, nullptr, nullptr);
        }
        if (client < 0) return;
        // Before any answer: the client's opening must come without waiting for the server.
        pollfd first = {client, POLLIN, 0};
        if (poll(&first, 1, 2000) > 0) {
            uint8_t b[64];
            const ssize_t got = read(client, b, sizeof b);
            if (got > 0) first_bytes.assign(b, b + got);
        }
        const uint8_t agree[] = {255, 253, 44, 255, 251, 0, 255, 253, 0};
        send(client, agree, sizeof agree, MSG_NOSIGNAL);
        // A small reader of the client's sub-negotiations: IAC SB 44 CODE VALUE IAC SE.
        std::vector<uint8_t> sb;
        int state = 0;  // 0 data, 1 IAC, 2 IAC SB, 3 in SB, 4 IAC in SB, 5 option after verb
        while (!stopping) {
            pollfd p = {client, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            uint8_t buffer[512];
            const ssize_t got = read(client, buffer, sizeof buffer);
            if (got <= 0) break;
            std::vector<uint8_t> reply;
            for (ssize_t i = 0; i < got; ++i) {
                const uint8_t c = buffer[i];
                switch (state) {
                case 0: state = c == 255 ? 1 : 0; break;
                case 1: state = c == 250 ? 2 : (c >= 251 ? 5 : 0); break;
                case 5: state = 0; break;
                case 2: sb.clear(); state = c == 44 ? 3 : 0; break;
                case 3:
                    if (c == 255) state = 4;
                    else sb.push_back(c);
                    break;
                case 4:
                    if (c == 255) {
                        sb.push_back(255);
                        state = 3;
                    } else {
                        state = 0;
                        if (sb.empty()) break;
                        uint32_t value = 0;
                        for (size_t k = 1; k < sb.size(); ++k) value = (value << 8) | sb[k];
                        commands.push_back({sb[0], value});
                        std::vector<uint8_t> answer(sb.begin() + 1, sb.end());
                        if (sb[0] == 1 && answer_baud != 0)
                            answer = {(uint8_t)(answer_baud >> 24), (uint8_t)(answer_baud >> 16),
                                      (uint8_t)(answer_baud >> 8), (uint8_t)answer_baud};
                        // SET-CONTROL 1: the flow control; DTR and RTS (8, 12) are not answered.
                        const bool flow = sb[0] == 5 && value <= 3;
                        if (sb[0] == 5 && !flow) break;
                        if (flow && !answer_flow) break;
                        sub_negotiation(reply, (uint8_t)(sb[0] + 100), answer);
                    }
                    break;
                }
            }
            if (!reply.empty()) send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        close(client);
    }
};
