/*
 * Drives the tester window from a second thread: buttons are pressed with posted messages, the
 * outcome is awaited by polling with a time limit, and simulator commands go out through a file.
 * Window handles come from the shared observed record, read under its lock because the window
 * thread fills them in. A connection, dialog or control-file write that does not succeed is
 * counted through fail(). A run calls wait_main_window() first, since the other window functions
 * use the handle it waits for.
 */
#include "bench/e2e/driver.h"

#include <psapi.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "bench/e2e/observer.h"
#include "res/resource_ids.h"
#include "winprobe/window_probe.h"

// Raised with an interlocked add, so that calls to fail() from different threads lose no count.
static LONG failure_count = 0;

// Splits at commas, then at the first two colons: "1:A:A4 3B 1C 72" gives number 1, type_a true
// and uid "A4 3B 1C 72 ". An entry with fewer than two colons is skipped.
std::vector<ListedCard> parse_cards(const std::string& text) {
    std::vector<ListedCard> cards;
    std::istringstream entries(text);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        size_t first = entry.find(':'), second = entry.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        ListedCard card;
        card.number = atoi(entry.substr(0, first).c_str());
        card.type_a = entry.substr(first + 1, second - first - 1) == "A";
        // The trailing space is how the window lists a UID; lookups compare the whole string, so
        // it must be there.
        card.uid = entry.substr(second + 1) + " ";
        cards.push_back(card);
    }
    return cards;
}

// Text beyond 999 characters is cut. The flush lets a script reading through a pipe see a line
// when it is said, which matters for marks such as "idle-begin".
static void print(const char* prefix, const char* format, va_list args) {
    char text[1000];
    vsnprintf(text, sizeof text, format, args);
    printf("%s%s\n", prefix, text);
    fflush(stdout);
}

void figure(const char* name, double value, const char* unit) {
    printf("figure %s %.6g %s\n", name, value, unit);
    fflush(stdout);
}

void fail(const char* format, ...) {
    InterlockedIncrement(&failure_count);
    va_list args;
    va_start(args, format);
    print("FAIL: ", format, args);
    va_end(args);
}

int failures() { return int(failure_count); }

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print("", format, args);
    va_end(args);
}

HWND main_window_now() {
    EnterCriticalSection(&observed.lock);
    HWND window = observed.main;
    LeaveCriticalSection(&observed.lock);
    return window;
}

static HWND anticoll_window_now() {
    EnterCriticalSection(&observed.lock);
    HWND window = observed.anticoll;
    LeaveCriticalSection(&observed.lock);
    return window;
}

HWND wait_main_window() {
    // A time-out is not counted as a failure here; the caller sees it as a NULL handle.
    wait_off_window_thread([] { return main_window_now() != NULL; }, 10000);
    return main_window_now();
}

static bool title_ends_with(HWND window, const std::string& end) {
    std::string title = window_text(window);
    // The size test comes first because the subtraction would wrap for a title shorter than the
    // ending.
    return title.size() >= end.size() && title.compare(title.size() - end.size(), end.size(), end) == 0;
}

// The error box of a failed open would hold the window thread; it is closed, and the
// run fails.
static void close_error_box() {
    HWND box = FindWindowA("#32770", "ERROR");
    if (box) PostMessageA(box, WM_COMMAND, IDOK, 0);
}

bool connect_at(int baud_index) {
    HWND window = main_window_now();
    SendDlgItemMessageA(window, IDC_PORT, CB_SETCURSEL, 0, 0);  // COM1: the simulator
    SendDlgItemMessageA(window, IDC_BAUD, CB_SETCURSEL, baud_index, 0);
    // Both selections were sent, so they are made before this click. The click is posted: a sent
    // one would not return while an error box is up, and this thread is the one that closes the
    // box.
    PostMessageA(GetDlgItem(window, IDC_CONNECT), BM_CLICK, 0, 0);
    if (wait_off_window_thread([&] { return title_ends_with(window, " - OPEN"); }, 5000)) return true;
    close_error_box();
    fail("could not connect to COM1 (is the simulator on it?)");
    return false;
}

void disconnect() {
    HWND window = main_window_now();
    PostMessageA(GetDlgItem(window, IDC_CONNECT), BM_CLICK, 0, 0);
    if (!wait_off_window_thread([&] { return title_ends_with(window, " - CLOSE"); }, 5000))
        fail("Disconnect did not take");
}

HWND open_anticollision_test() {
    {
        // A handle left from an earlier opening would end the wait below at once.
        EnterCriticalSection(&observed.lock);
        observed.anticoll = NULL;
        LeaveCriticalSection(&observed.lock);
    }
    PostMessageA(GetDlgItem(main_window_now(), IDC_ANTICOLL_TEST), BM_CLICK, 0, 0);
    wait_off_window_thread([] { return anticoll_window_now() != NULL; }, 5000);
    HWND dialog = anticoll_window_now();
    if (!dialog) fail("the Anti-Collision Test window did not open");
    return dialog;
}

void close_anticollision_test() {
    HWND dialog = anticoll_window_now();
    if (!dialog) return;
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    // A window that is already gone passes this wait immediately.
    if (!wait_off_window_thread([&] { return !IsWindow(dialog); }, 5000))
        fail("the Anti-Collision Test window did not close");
}

void exit_program() {
    HWND window = main_window_now();
    if (window) PostMessageA(GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
}

std::vector<std::string> listed_uids() {
    EnterCriticalSection(&observed.lock);
    HWND list = observed.uid_list;
    // The lock is released before the list is read, because the list box answers on the window
    // thread, which may itself be waiting for this lock.
    LeaveCriticalSection(&observed.lock);
    return list ? list_box_items(list) : std::vector<std::string>{};
}

bool field_commands(const std::string& path, const std::string& lines) {
    // With append access alone the write lands at the end of the file, and the sharing flags let
    // the simulator keep it open meanwhile.
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fail("cannot write the control file %s", path.c_str());
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, lines.data(), DWORD(lines.size()), &written, NULL);
    CloseHandle(file);
    if (!ok || written != lines.size()) fail("short write to the control file");
    return ok && written == lines.size();
}

// Wine fills these from the unix process's own /proc status: the working set is its
// resident size, the page-file usage its private data. (Wine reports no private bytes and
// no GUI object counts; and a file opened under /proc here is opened by wineserver, so
// /proc/self would be wineserver's.)
Memory memory_now() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    Memory memory;
    memory.working_set_kib = double(counters.WorkingSetSize) / 1024;
    memory.pagefile_kib = double(counters.PagefileUsage) / 1024;
    return memory;
}

double cpu_seconds() {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
    auto seconds = [](const FILETIME& t) {
        // FILETIME counts 100 ns units, so 15,000,000 of them are 1.5 s.
        return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    // Nearest rank: the smallest value with at least p of the values at or below it.
    size_t rank = size_t(std::ceil(p / 100 * double(values.size())));
    // Four values at p = 50 give rank 2, the second smallest; p = 0 gives rank 0, which is raised
    // to 1 to stay inside the vector.
    return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
}
