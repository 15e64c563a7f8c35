// A module the test writes itself on a pty: it reads whole command frames and answers each
// as the test says (which bytes, after how long), so that when bytes arrive is the test's
// choice, not the scheduler's. Answers go out in one write each: a pty hands them to the
// reader whole, as a USB module or an emulator does.
#pragma once

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "pty_peer.h"

using Bytes = std::vector<uint8_t>;

inline Bytes frame_of(uint8_t head, const Bytes& data = {}) {
    uint8_t out[FRAME_BUFFER_SIZE];
    const uint32_t n = build_frame(head, (uint32_t)data.size(), data.data(), out);
    return Bytes(out, out + n);
}

inline Bytes joined(std::vector<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The answers of one sound card, status 00, as the simulator's default card gives them.
inline Bytes card_answer(uint8_t code) {
    switch (code) {
    case CMD_REQA:
    case CMD_WUPA: return frame_of(0x00, {0x04, 0x00});
    case CMD_SELECT: return frame_of(0x00, {0x28, 0xA4, 0x3B, 0x1C, 0x72, 0x01});
    case CMD_REQB:
    case CMD_WUPB: return frame_of(0x00, {0x3F, 0x9A, 0x52, 0xE6, 0x00, 0x81});
    default: return frame_of(0x00);
    }
}

struct Reply {
    Bytes bytes = {};  // written in one go (none: no answer)
    int delay_us = 0;  // after the whole command has been read
    Bytes then = {};   // written then_us after bytes (none: nothing more)
    int then_us = 0;
};

struct ModulePeer {
    PtyPeer peer;
    // The reply to the index-th command (from 0), given its code.
    std::function<Reply(uint8_t code, int index)> answer;
    std::vector<uint8_t> codes;  // the commands it read, in order
    std::atomic<bool> stop{false};
    std::thread thread;

    explicit ModulePeer(std::function<Reply(uint8_t, int)> reply) : answer(std::move(reply)) {
        thread = std::thread([this] { serve(); });
    }
    ~ModulePeer() {
        stop = true;
        thread.join();
    }
    ModulePeer(const ModulePeer&) = delete;
    ModulePeer& operator=(const ModulePeer&) = delete;

    void serve() {
        Bytes pending;
        uint8_t buffer[4096];
        while (!stop) {
            pollfd p = {peer.master, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            const ssize_t n = read(peer.master, buffer, sizeof buffer);
            if (n <= 0) continue;
            pending.insert(pending.end(), buffer, buffer + n);
            // Whole frames: STX LEN ... CHK; bytes before an STX are dropped.
            for (;;) {
                while (!pending.empty() && pending[0] != FRAME_STX) pending.erase(pending.begin());
                if (pending.size() < 2 || pending.size() < pending[1] + 3u) break;
                const uint8_t code = pending[1] > 0 ? pending[2] : 0;
                pending.erase(pending.begin(), pending.begin() + pending[1] + 3);
                const Reply reply = answer(code, (int)codes.size());
                codes.push_back(code);
                if (reply.delay_us > 0) usleep(reply.delay_us);
                if (!reply.bytes.empty()) peer.send(reply.bytes);
                if (reply.then.empty()) continue;
                usleep(reply.then_us);
                peer.send(reply.then);
            }
        }
    }
};

// A line that streams bytes that never make a frame until the test ends: STX, LEN 255 and
// 254 bytes more, over and over. The parser's 8-bit position wraps to hunting on the
// 256th byte, where the next STX begins the next partial frame; every write ends halfway
// through a frame, so no read leaves the parser between frames.
struct PartialStreamer {
    PtyPeer peer;
    std::atomic<bool> stop{false};
    std::thread thread;
    PartialStreamer() {
        thread = std::thread([this] {
            Bytes cycle = {FRAME_STX, 0xFF};
            cycle.resize(256, 0x11);
            size_t at = 0;  // where in the cycle the next byte is
            while (!stop) {
                uint8_t chunk[256];
                const size_t length = (128 + 256 - at) % 256 ? (128 + 256 - at) % 256 : 256;
                for (size_t i = 0; i < length; ++i) chunk[i] = cycle[(at + i) % cycle.size()];
                const ssize_t n = write(peer.master, chunk, length);
                if (n > 0) at = (at + (size_t)n) % cycle.size();
                usleep(1000);
                // The commands it is sent are read and dropped.
                uint8_t sink[4096];
                while (read(peer.master, sink, sizeof sink) > 0) {
                }
            }
        });
    }
    ~PartialStreamer() {
        stop = true;
        thread.join();
    }
};
