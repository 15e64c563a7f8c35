#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/state_files.h"

static bool failed(const std::string& what, std::string* error) {
    *error = what + ": " + strerror(errno ? errno : EIO);
    return false;
}

static bool make_dir(const std::string& path, std::string* error) {
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
    return failed(path, error);
}

std::string state_directory(std::string* error) {
    const char* xdg = getenv("XDG_STATE_HOME");
    const char* home = getenv("HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
        if (!make_dir(base, error)) return "";
    } else if (home != nullptr && home[0] == '/') {
        // ~/.local/state, made a part at a time as the XDG base directories say.
        for (const char* part : {"/.local", "/.local/state"})
            if (!make_dir(std::string(home) + part, error)) return "";
        base = std::string(home) + "/.local/state";
    } else {
        *error = "neither XDG_STATE_HOME nor HOME names a directory";
        return "";
    }
    const std::string dir = base + "/vmr410";
    if (!make_dir(dir, error)) return "";
    return dir;
}

std::string state_path(const std::string& dir, const std::string& name) { return dir + "/" + name; }

static std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The directory's own entry for a name written or removed, on the disk as well.
static bool sync_dir(const std::string& path, std::string* error) {
    const std::string dir = parent_of(path);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(dir, error);
    const bool synced = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot
    const int saved = errno;
    close(fd);
    errno = saved;
    return synced || failed(dir, error);
}

bool write_durably(const std::string& path, const std::string& text, std::string* error) {
    const std::string temporary = path + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed(temporary, error);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    const bool written = done == text.size() && fsync(fd) == 0;
    const int saved = errno;
    if (close(fd) != 0 || !written) {
        if (!written) errno = saved;
        failed(temporary, error);
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        failed(path, error);
        unlink(temporary.c_str());
        return false;
    }
    return sync_dir(path, error);
}

bool remove_durably(const std::string& path, std::string* error) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return failed(path, error);
    return sync_dir(path, error);
}

bool list_state_files(const std::string& dir, const std::string& suffix, std::vector<std::string>* names,
                      std::string* error) {
    names->clear();
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return failed(dir, error);
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        struct stat info;
        if (lstat(state_path(dir, name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names->push_back(name);
    }
    closedir(listing);
    std::sort(names->begin(), names->end());
    return true;
}

long current_process_id() { return (long)getpid(); }

bool process_running(long id) { return id > 0 && (kill((pid_t)id, 0) == 0 || errno == EPERM); }
