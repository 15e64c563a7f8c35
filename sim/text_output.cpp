#include "sim/text_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

void output_attach(TextOutput* output, int fd) {
    *output = TextOutput{};
    struct stat info;
    if (fstat(fd, &info) != 0) return;
    output->fd = fd;
    if (S_ISSOCK(info.st_mode)) {
        output->socket = true;
    } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        // O_NONBLOCK on the inherited descriptor would reach every process sharing it (the
        // shell's terminal among them); a second opening of the same pipe or device is ours.
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        int own = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            output->fd = own;
            output->own_fd = true;
        }
    }
}

bool output_open(TextOutput* output, const std::string& path) {
    *output = TextOutput{};
    // O_NONBLOCK: a named pipe without a reader is refused rather than waited for.
    output->fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    output->own_fd = output->fd >= 0;
    return output->fd >= 0;
}

void output_flush(TextOutput* output) {
    while (!output->pending.empty() && output->fd >= 0) {
        const std::string& text = output->pending;
        ssize_t n;
        if (output->socket) {
            n = send(output->fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            // A shared descriptor that could not be made ours: write only what poll says fits.
            pollfd room = {output->fd, POLLOUT, 0};
            if (!output->own_fd && (poll(&room, 1, 0) != 1 || !(room.revents & POLLOUT))) return;
            n = write(output->fd, text.data(), output->own_fd ? text.size() : std::min<size_t>(text.size(), 512));
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {  // the reader is gone: nothing will ever be taken
            output->dropped += std::max<size_t>(1, std::count(text.begin(), text.end(), '\n'));
            output->pending.clear();
            return;
        }
        output->pending.erase(0, (size_t)n);
    }
}

void output_text(TextOutput* output, const std::string& text) {
    if (output->fd < 0 || text.empty()) return;
    if (output->pending.size() + text.size() > TEXT_PENDING_MAX) output_flush(output);
    if (output->pending.size() + text.size() > TEXT_PENDING_MAX) {
        output->dropped += std::max<size_t>(1, std::count(text.begin(), text.end(), '\n'));
        return;
    }
    output->pending += text;
    output_flush(output);
}

bool output_waiting(const TextOutput& output) { return output.fd >= 0 && !output.pending.empty(); }

void output_close(TextOutput* output, int wait_ms) {
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (output_flush(output); output_waiting(*output); output_flush(output)) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        long left = wait_ms - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
        pollfd room = {output->fd, POLLOUT, 0};
        if (left <= 0 || poll(&room, 1, (int)left) <= 0) break;
    }
    if (output->own_fd) close(output->fd);
    output->fd = -1;
}
