// Output files on POSIX systems: open without following a FIFO into a wait for its reader,
// and look at what was opened, not at the name (it may change in between).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/files.h"

FILE* open_regular_output(const char* path, bool* created, std::string* why) {
    *created = false;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        *created = true;
    } else if (errno == EEXIST) {
        // O_NONBLOCK: a FIFO without a reader would hold the open for ever.
        fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) {
        if (errno == ENXIO || errno == EISDIR) *why = "not a regular file";
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        *why = "not a regular file";
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return file;
}

bool truncate_output(FILE* file) {
    if (fflush(file) != 0) return false;
    if (ftruncate(fileno(file), 0) != 0) return false;
    return fseek(file, 0, SEEK_SET) == 0;
}
