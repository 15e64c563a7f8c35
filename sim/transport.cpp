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

std::string supported_bauds() {
    std::string text;
    for (const LineSpeed& s : LINE_SPEEDS) text += (text.empty() ? "" : ", ") + std::to_string(s.rate);
    return text;
}

unsigned line_rate(const SerialLine& serial) {
    // The pty's two ends share one set of terminal settings.
    struct termios tio;
    if (tcgetattr(serial.slave_fd >= 0 ? serial.slave_fd : serial.fd, &tio) != 0) return 0;
    return speed_rate(cfgetospeed(&tio));
}

static bool fail(std::string* error, const std::string& what) {
    *error = what + ": " + strerror(errno);
    return false;
}

static bool make_raw(int fd, const LineSpeed* rate) {
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (rate && (cfsetispeed(&tio, rate->speed) != 0 || cfsetospeed(&tio, rate->speed) != 0))
        return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool open_pty_line(SerialLine* serial, std::string* error) {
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
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    serial->fd = master;
    serial->slave_fd = slave;
    serial->path = name;
    return true;
}

bool open_device_line(SerialLine* serial, const std::string& device, unsigned baud, std::string* error) {
    const LineSpeed* rate = line_speed(baud);
    if (!rate) {
        *error = "--baud " + std::to_string(baud) + ": not a supported rate";
        return false;
    }
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(error, device);
    if (!make_raw(fd, rate)) {
        close(fd);
        return fail(error, device);
    }
    tcflush(fd, TCIOFLUSH);
    serial->fd = fd;
    serial->path = device;
    return true;
}

bool make_link(SerialLine* serial, const std::string& link_path, std::string* error) {
    struct stat info;
    if (lstat(link_path.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            *error = "--link " + link_path + ": exists and is not a symbolic link";
            return false;
        }
        unlink(link_path.c_str());
    }
    if (symlink(serial->path.c_str(), link_path.c_str()) != 0)
        return fail(error, "--link " + link_path);
    serial->link = link_path;
    return true;
}

void close_line(SerialLine* serial) {
    if (!serial->link.empty()) {
        // Only our own link: another simulator may have taken the name since.
        char target[4096];
        ssize_t n = readlink(serial->link.c_str(), target, sizeof target - 1);
        if (n >= 0 && serial->path == std::string(target, (size_t)n)) unlink(serial->link.c_str());
        serial->link.clear();
    }
    if (serial->slave_fd >= 0) close(serial->slave_fd);
    if (serial->fd >= 0) close(serial->fd);
    serial->fd = serial->slave_fd = -1;
}
