// A pty pair standing in for the reader: the backend opens the slave as COM<n>,
// the test talks through the master. Also the fixture that gives each case a fresh
// link, port table and parser.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reader/reader_protocol.h"

struct PtyPeer {
    int master = -1;
    int slave = -1;  // held so the line stays up while the port is closed and reopened
    std::string path;

    PtyPeer() {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << strerror(errno);
            return;
        }
        path = name;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPeer() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    void map_as(int n) const {
        setenv(("VMR410_COM" + std::to_string(n)).c_str(), path.c_str(), 1);
    }

    void send(const std::vector<uint8_t>& bytes) const {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = write(master, bytes.data() + sent, bytes.size() - sent);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else {
                pollfd p = {master, POLLOUT, 0};
                ASSERT_GT(poll(&p, 1, 1000), 0) << "pty master stalled";
            }
        }
    }

    // Waits (generously) until what was sent is readable on the line, so that the next
    // receive tick is sure to see it.
    void wait_delivered() const {
        pollfd p = {slave, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 2000)) << "bytes never reached the line";
    }

    // Everything the program wrote, up to want bytes; then whatever else trails within
    // a short quiet spell, so that extra bytes are caught too.
    std::vector<uint8_t> receive(size_t want, int quiet_ms = 30) const {
        std::vector<uint8_t> got;
        uint8_t buffer[4096];
        for (;;) {
            pollfd p = {master, POLLIN, 0};
            int wait = got.size() < want ? 2000 : quiet_ms;
            if (poll(&p, 1, wait) <= 0) break;
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
};

class NativeLink : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        for (int n = 1; n <= PORT_COUNT; ++n)
            if (port_table.handle[n] != PORT_EMPTY) close_port(n);
        reset();
    }

    // Opens the peer as COM<n> and makes it the connected port, as the connect button does.
    void connect(const PtyPeer& peer, int n = 1) {
        peer.map_as(n);
        ASSERT_EQ(0, open_port(n, 38400, 0, 8, 0));
        link_state = LinkState{1, n};
    }

private:
    static void reset() {
        link_state = LinkState{0, 1};
        memset(&frame_parser, 0, sizeof frame_parser);
        for (int n = 1; n <= PORT_COUNT; ++n) {
            port_table.handle[n] = PORT_EMPTY;
            // Never the host's own /dev/ttyS*: an unmapped port is a missing device.
            setenv(("VMR410_COM" + std::to_string(n)).c_str(), "/nonexistent/vmr410-port", 1);
        }
    }
};
