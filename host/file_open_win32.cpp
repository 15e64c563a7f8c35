// Output files on Windows: a device name (NUL, CON, COM1) or a directory is refused; the
// file is opened for appending so that opening it empties nothing.
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "host/files.h"

FILE* open_regular_output(const char* path, bool* created, std::string* why) {
    *created = false;
    struct _stat info;
    const bool exists = _stat(path, &info) == 0;
    if (exists && (info.st_mode & _S_IFMT) != _S_IFREG) {
        *why = "not a regular file";
        return nullptr;
    }
    FILE* file = fopen(path, "ab");
    if (file == nullptr) return nullptr;
    // A device name opens without being a file on disk.
    if (_fstat(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        fclose(file);
        *why = "not a regular file";
        return nullptr;
    }
    *created = !exists;
    return file;
}

bool truncate_output(FILE* file) {
    if (fflush(file) != 0) return false;
    return _chsize(_fileno(file), 0) == 0;
}
