/*
 * Opens the line that is served, either a new pty or an existing serial device, and leaves it raw
 * and non-blocking. The open functions fill in the path that make_link then points at, so a link
 * is made after opening; close_line takes both down. A failed step returns false with its reason
 * in *error, and descriptors opened so far are closed.
 */
#include "sim/transport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "serial/posix_speed.h"

bool baud_supported(unsigned baud) { return line_speed(baud) != nullptr; }

unsigned line_rate(const Line& line) {
    // The pty's two ends share one set of terminal settings.
    struct termios tio;
    // The slave end is preferred because the host sets its rate there; 0 tells update_pace to fall
    // back to its default.
    if (tcgetattr(line.slave_fd >= 0 ? line.slave_fd : line.fd, &tio) != 0) return 0;
    return speed_rate(cfgetospeed(&tio));
}

static bool fail(std::string* error, const std::string& what) {
    *error = what + ": " + strerror(errno);
    return false;
}

// A null rate leaves the speed as it is, as for a pty, where the host chooses it.
static bool make_raw(int fd, const LineSpeed* rate) {
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // With software flow control off, the bytes 11 and 13 pass as data instead of stopping or
    // starting the line.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (rate && (cfsetispeed(&tio, rate->speed) != 0 || cfsetospeed(&tio, rate->speed) != 0))
        return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool open_pty_line(Line* line, std::string* error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return fail(error, "posix_openpt");
    const char* name = nullptr;
    if (grantpt(master) != 0 || unlockpt(master) != 0 || !(name = ptsname(master))) {
        close(master);
        return fail(error, "pty");
    }
    // The slave must not echo or translate: set it raw, and keep it open so that the
    // settings stay and a host closing its end does not hang up the master.
    int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0 || !make_raw(slave, nullptr)) {
        if (slave >= 0) close(slave);
        close(master);
        return fail(error, name);
    }
    // A full pty then makes write come short, which write_serial counts as lost bytes, rather than
    // stalling the event loop.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    line->fd = master;
    line->slave_fd = slave;
    line->path = name;
    return true;
}

bool open_device_line(Line* line, const std::string& device, unsigned baud, std::string* error) {
    const LineSpeed* rate = line_speed(baud);
    if (!rate) {
        *error = "--baud " + std::to_string(baud) + ": not a supported rate";
        return false;
    }
    // O_NONBLOCK also keeps open from waiting for a carrier, since CLOCAL is set only afterwards.
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(error, device);
    if (!make_raw(fd, rate)) {
        close(fd);
        return fail(error, device);
    }
    // Bytes queued before the settings took effect are discarded, so they cannot start a frame.
    tcflush(fd, TCIOFLUSH);
    line->fd = fd;
    line->path = device;
    return true;
}

bool make_link(Line* line, const std::string& link_path, std::string* error) {
    struct stat info;
    // lstat looks at the link itself, so one whose target is gone is still found and replaced.
    if (lstat(link_path.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            *error = "--link " + link_path + ": exists and is not a symbolic link";
            return false;
        }
        unlink(link_path.c_str());
    }
    if (symlink(line->path.c_str(), link_path.c_str()) != 0)
        return fail(error, "--link " + link_path);
    line->link = link_path;
    return true;
}

void close_line(Line* line) {
    if (!line->link.empty()) {
        // Only our own link: another simulator may have taken the name since.
        char target[4096];
        // readlink adds no terminating zero; its count gives the target's length.
        ssize_t n = readlink(line->link.c_str(), target, sizeof target - 1);
        if (n >= 0 && line->path == std::string(target, (size_t)n)) unlink(line->link.c_str());
        line->link.clear();
    }
    if (line->slave_fd >= 0) close(line->slave_fd);
    if (line->fd >= 0) close(line->fd);
    line->fd = line->slave_fd = -1;
}
