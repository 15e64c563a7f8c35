// The floor the tool's round trips are measured against: a hand-written termios loop that
// sends the same frames as the benchmark's script (WUPA, SELECT, HLTA, over and over) and
// waits for each answer's whole frame (the frames from the core's build_frame), nothing more: no parser ticks, no transcript, no
// listening after an answer.
//   raw_loop PTY BAUD COMMANDS   prints "raw_loop_per_command MS ms"
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "reader/reader_protocol.h"

namespace {

speed_t speed_of(long baud) {
    switch (baud) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    default: return B115200;
    }
}

// Reads until one whole frame (STX LEN ... CHK) is in; false when none came within 2 s.
bool one_answer(int fd) {
    unsigned char buffer[512];
    size_t have = 0;
    for (;;) {
        if (have >= 2 && buffer[0] == 0x02 && have >= (size_t)buffer[1] + 3) return true;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return false;
        const ssize_t n = read(fd, buffer + have, sizeof buffer - have);
        if (n <= 0) return false;
        have += (size_t)n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: raw_loop PTY BAUD COMMANDS\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, speed_of(atol(argv[2])));
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH);
    const uint8_t codes[3] = {CMD_WUPA, CMD_SELECT, CMD_HLTA};
    // The frames as the tool builds them, so that both loops send the same bytes.
    uint8_t frames[3][FRAME_BUFFER_SIZE];
    uint32_t lengths[3];
    for (int i = 0; i < 3; ++i) lengths[i] = build_frame(codes[i], 0, nullptr, frames[i]);
    const int commands = atoi(argv[3]);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < commands; ++i) {
        if (write(fd, frames[i % 3], lengths[i % 3]) != (ssize_t)lengths[i % 3] || !one_answer(fd)) {
            fprintf(stderr, "raw_loop: command %d got no answer\n", i + 1);
            return 1;
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    printf("raw_loop_per_command %.4f ms\n", ms / commands);
    close(fd);
    return 0;
}
