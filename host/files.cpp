/*
 * Carries an output from open to close with its state in OutputFile: opening leaves the old
 * content, the first begin or write empties it, and closing reports. The first failure stays in
 * out.error, so a later flush that succeeds cannot hide a lost write. After a failure,
 * output_write writes no more.
 */
#include "host/files.h"

#include <cerrno>
#include <cstring>

// EIO stands in when errno is 0, since a recorded 0 would make output_close report success.
static bool failed(OutputFile& out) {
    if (out.error == 0) out.error = errno ? errno : EIO;
    return false;
}

bool output_open(OutputFile& out, const std::string& path, std::string* error) {
    out = OutputFile{};
    out.path = path;
    std::string why;
    errno = 0;
    out.file = open_regular_output(path.c_str(), &out.created, &why);
    if (out.file == nullptr) {
        *error = path + ": " + (why.empty() ? strerror(errno) : why);
        return false;
    }
    return true;
}

bool output_begin(OutputFile& out) {
    if (out.file == nullptr) return failed(out);
    // A second truncation would erase what earlier writes put there.
    if (out.begun) return out.error == 0;
    out.begun = true;
    errno = 0;
    if (!truncate_output(out.file)) return failed(out);
    return true;
}

bool output_write(OutputFile& out, const std::string& text) {
    if (!output_begin(out)) return false;
    errno = 0;
    if (fwrite(text.data(), 1, text.size(), out.file) != text.size()) return failed(out);
    return true;
}

int output_close(OutputFile& out) {
    if (out.file != nullptr) {
        errno = 0;
        if (fflush(out.file) != 0) failed(out);
        errno = 0;
        if (fclose(out.file) != 0) failed(out);
        out.file = nullptr;
    }
    return out.error;
}

void output_abandon(OutputFile& out) {
    if (out.file == nullptr) return;
    fclose(out.file);
    out.file = nullptr;
    // Once begun, even a created file stays, as it may hold output.
    if (out.created && !out.begun) remove(out.path.c_str());
}

std::string output_failure(const char* option, const OutputFile& out) {
    return std::string(option) + " " + out.path + ": " + strerror(out.error ? out.error : EIO);
}

int write_text_file(const char* path, const std::string& text) {
    OutputFile out;
    std::string why;
    if (!output_open(out, path, &why)) {
        if (errno == 0) errno = EINVAL;
        return -1;
    }
    // The result can go unread: output_close returns the error this leaves in out.
    output_write(out, text);
    const int error = output_close(out);
    if (error == 0) return 0;
    errno = error;
    return -1;
}
