/*
 * Follows a growing text file by byte offset and cuts what is new into lines. control_open starts
 * the offset at the current end of the file. Each control_poll reopens the path, reads on from the
 * offset and returns the finished lines, while an unfinished one waits in partial for a later
 * poll.
 */
#include "sim/control_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool control_open(ControlFile* control, const std::string& path, std::string* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CREAT, 0644);
    if (fd < 0) {
        *error = "--control " + path + ": " + strerror(errno);
        return false;
    }
    struct stat info;
    fstat(fd, &info);
    close(fd);
    control->path = path;
    control->offset = info.st_size;
    control->partial.clear();
    return true;
}

std::vector<std::string> control_poll(ControlFile* control) {
    std::vector<std::string> commands;
    int fd = open(control->path.c_str(), O_RDONLY);
    if (fd < 0) return commands;
    struct stat info;
    // partial goes too, or the start of an old line would be joined to the first new one.
    if (fstat(fd, &info) == 0 && info.st_size < control->offset) {
        control->offset = 0;
        control->partial.clear();
    }
    char buffer[4096];
    ssize_t got = 0;
    size_t taken = 0;
    // The limit is tested before each read of up to 4096 bytes, so 16 full reads reach it exactly.
    while (taken < CONTROL_READ_MAX && (got = pread(fd, buffer, sizeof buffer, control->offset)) > 0) {
        control->offset += got;
        taken += (size_t)got;
        control->partial.append(buffer, (size_t)got);
    }
    control->more = taken >= CONTROL_READ_MAX;
    close(fd);
    size_t end;
    while ((end = control->partial.find('\n')) != std::string::npos) {
        commands.push_back(control->partial.substr(0, end));
        control->partial.erase(0, end + 1);
    }
    return commands;
}
