#include "host/files.h"

#include <cerrno>
#include <cstdio>

int write_text_file(const char* path, const std::string& text) {
    FILE* file = fopen(path, "wb");
    if (!file) return -1;
    const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    const int saved = errno;
    if (fclose(file) != 0 || !written) {
        errno = written ? errno : saved;
        return -1;
    }
    return 0;
}
