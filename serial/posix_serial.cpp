// Serial port access through POSIX terminals. The window's port n is the device named by
// the environment variable VMR410_COM<n>, or /dev/ttyS<n-1> when that is unset.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serial/baud_rates.h"
#include "serial/posix_speed.h"
#include "serial/serial_backend.h"

enum { WAIT_MS = 10 };  // what the Windows backend's read and write time-outs allow

static int port_fd(const SerialPort& port) { return static_cast<int>(port.handle); }

// The words of errno, kept before any clean-up can overwrite it.
static int failed(int code) { return port_failed(code, strerror(errno)); }

// The tester's rates only, as the Windows side offers them.
static bool rate_speed(uint32_t baud, speed_t* speed) {
    const LineSpeed* line = is_baud_choice(baud) ? line_speed(baud) : nullptr;
    if (line == nullptr) return false;
    *speed = line->speed;
    return true;
}

// The line format arrives as the DCB values the Windows backend takes:
// Parity 0 none, 1 odd, 2 even; ByteSize 5 to 8; StopBits 0 one, 2 two.
static bool line_format(int parity, int byte_size, int stop_bits, tcflag_t* cflag) {
    tcflag_t flags = 0;
    switch (byte_size) {
    case 5: flags |= CS5; break;
    case 6: flags |= CS6; break;
    case 7: flags |= CS7; break;
    case 8: flags |= CS8; break;
    default: return false;
    }
    switch (parity) {
    case 0: break;
    case 1: flags |= PARENB | PARODD; break;
    case 2: flags |= PARENB; break;
    default: return false;
    }
    switch (stop_bits) {
    case 0: break;
    case 2: flags |= CSTOPB; break;
    default: return false;
    }
    *cflag = flags;
    return true;
}

// Gives up a device this program holds, exclusive use included: TIOCEXCL belongs to the
// terminal, not the descriptor, and outlives it while anyone else has the terminal open.
static int release(int fd) {
    ioctl(fd, TIOCNXCL);
    return close(fd);
}

// A failed open keeps nothing: the descriptor (and with it the lock) is closed. Exclusive
// use is cleared only by the open that set it; before that it may be another holder's (a
// privileged opener gets past TIOCEXCL and is refused only by the lock).
static int fail_open(int fd, int code) {
    failed(code);
    close(fd);
    return code;
}

static int fail_exclusive_open(int fd, int code) {
    failed(code);
    release(fd);
    return code;
}

std::string port_device_path(int n) {
    const std::string name = "VMR410_COM" + std::to_string(n);
    const char* device = getenv(name.c_str());
    return device != nullptr ? device : "/dev/ttyS" + std::to_string(n - 1);
}

int device_open(SerialPort& port, const char* device, uint32_t baud, int parity, int byte_size,
                int stop_bits) {
    if (port.handle != PORT_EMPTY) {
        errno = EBUSY;
        return failed(ERR_OPEN);
    }

    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed(ERR_OPEN);
    // No sharing, as on Windows: the lock keeps out every opener that asks for one,
    // TIOCEXCL every other unprivileged opener.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) errno = EBUSY;  // "busy" says it better than "try again"
        return fail_open(fd, ERR_OPEN);
    }

    termios tio;
    if (tcgetattr(fd, &tio) != 0) return fail_open(fd, ERR_GET_STATE);
    if (ioctl(fd, TIOCEXCL) != 0) return fail_open(fd, ERR_SETUP);

    speed_t speed;
    tcflag_t format;
    if (!rate_speed(baud, &speed) || !line_format(parity, byte_size, stop_bits, &format)) {
        errno = EINVAL;
        return fail_exclusive_open(fd, ERR_SET_STATE);
    }
    // Raw bytes both ways, no flow control of any kind.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= format | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
        return fail_exclusive_open(fd, ERR_SET_STATE);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return fail_exclusive_open(fd, ERR_SET_STATE);

    // DTR and RTS held off; a pty has no modem lines and refuses, which is harmless.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);

    port.handle = fd;
    port.read_mode = 0;
    port.backend = SERIAL_DEVICE;
    return 0;
}

int device_close(SerialPort& port) {
    if (port.handle == PORT_EMPTY) return ERR_CLOSE;
    const int fd = port_fd(port);
    port.handle = PORT_EMPTY;
    return release(fd) == 0 ? 0 : ERR_CLOSE;
}

int device_write(SerialPort& port, const uint8_t* bytes, uint32_t length) {
    if (port.handle == PORT_EMPTY) return ERR_WRITE;
    const int fd = port_fd(port);
    uint32_t sent = 0;
    bool waited = false;
    while (sent < length) {
        const ssize_t written = write(fd, bytes + sent, length - sent);
        if (written > 0) {
            sent += static_cast<uint32_t>(written);
            waited = false;
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return failed(ERR_WRITE);
        // Nothing went out: give the line one short wait, then call it stalled.
        if (waited) {
            errno = ETIMEDOUT;
            return failed(ERR_WRITE);
        }
        waited = true;
        pollfd wait = {fd, POLLOUT, 0};
        if (poll(&wait, 1, WAIT_MS) < 0 && errno != EINTR) return failed(ERR_WRITE);
    }
    return 0;
}

int device_read(SerialPort& port, ReadChunk& chunk, int wait_ms) {
    chunk.count = 0;
    if (port.handle == PORT_EMPTY) return ERR_READ;
    const int fd = port_fd(port);
    pollfd wait = {fd, POLLIN, 0};
    // A negative wait is the window's tick read.
    const int ready = poll(&wait, 1, wait_ms < 0 ? WAIT_MS : wait_ms);
    if (ready < 0) return errno == EINTR ? 0 : failed(ERR_READ);
    if (ready == 0) return 0;
    const ssize_t got = read(fd, chunk.data, READ_CHUNK_SIZE);
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : failed(ERR_READ);
    // End of file on a terminal: the far end hung up, the line is gone.
    if (got == 0 && (wait.revents & (POLLHUP | POLLERR))) {
        errno = EIO;
        return failed(ERR_READ);
    }
    chunk.count = static_cast<uint32_t>(got);
    return 0;
}
