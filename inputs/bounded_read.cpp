/*
 * Gathers a stream chunk by chunk into one string, emptied again on failure; the path variant
 * opens the file and closes it afterwards.
 */
#include "inputs/bounded_read.h"

#include <cerrno>
#include <cstring>

bool read_bounded_stream(FILE* in, const std::string& name, size_t cap, std::string* text,
                         std::string* error) {
    text->clear();
    char chunk[65536];
    for (;;) {
        // With cap 10 and 10 bytes held, this asks for 1 more, which tells a full input from an
        // oversized one.
        const size_t want = cap + 1 - text->size() < sizeof chunk ? cap + 1 - text->size() : sizeof chunk;
        const size_t got = fread(chunk, 1, want, in);
        text->append(chunk, got);
        if (text->size() > cap) {
            *error = name + ": more than " + std::to_string(cap) + " bytes";
            text->clear();
            return false;
        }
        // A short count means end of input or an error; ferror tells which.
        if (got < want) break;
    }
    if (ferror(in)) {
        *error = name + ": " + strerror(errno ? errno : EIO);
        text->clear();
        return false;
    }
    return true;
}

bool read_bounded_file(const std::string& path, size_t cap, std::string* text, std::string* error) {
    FILE* in = fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *error = path + ": " + strerror(errno);
        // Unlike the later failures, this one leaves text untouched.
        return false;
    }
    const bool read = read_bounded_stream(in, path, cap, text, error);
    fclose(in);
    return read;
}
