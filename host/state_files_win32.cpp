#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "host/state_files.h"

static bool failed(const std::string& what, std::string* error) {
    const DWORD code = GetLastError();
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    std::string why = text;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) why.pop_back();
    *error = what + ": " + (why.empty() ? "error " + std::to_string(code) : why);
    return false;
}

std::string state_directory(std::string* error) {
    const char* local = getenv("LOCALAPPDATA");
    if (local == nullptr || local[0] == 0) {
        *error = "LOCALAPPDATA names no directory";
        return "";
    }
    const std::string dir = std::string(local) + "\\vmr410";
    if (!CreateDirectoryA(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        failed(dir, error);
        return "";
    }
    return dir;
}

std::string state_path(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

bool write_durably(const std::string& path, const std::string& text, std::string* error) {
    const std::string temporary = path + ".tmp";
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed(temporary, error);
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr) &&
                    written == (DWORD)text.size() && FlushFileBuffers(file);
    if (!ok) failed(temporary, error);
    CloseHandle(file);
    if (ok && MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (ok) failed(path, error);
    DeleteFileA(temporary.c_str());
    return false;
}

bool remove_durably(const std::string& path, std::string* error) {
    if (DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    return failed(path, error);
}

bool list_state_files(const std::string& dir, const std::string& suffix, std::vector<std::string>* names,
                      std::string* error) {
    names->clear();
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*" + suffix).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        return failed(dir, error);
    }
    do {
        const std::string name = found.cFileName;
        // The pattern also takes longer suffixes (8.3 names): keep the exact ones.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        names->push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names->begin(), names->end());
    return true;
}

long current_process_id() { return (long)GetCurrentProcessId(); }

bool process_running(long id) {
    if (id <= 0) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)id);
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}
