/*
 * Records what the tester's windows do, from inside their own thread. start_observing() sets a
 * hook; once a recognised dialog has handled WM_INITDIALOG, after_message puts watching procedures
 * in front of the dialog's own and those of some controls. These pass messages on and note counts
 * and times in observed. Its lock is held for the notes and never across a call to the original
 * procedure, so the driver thread can read while the window works. start_observing() has to run on
 * the window thread before the dialog is created.
 */
#include "bench/e2e/observer.h"

#include "hextext/hex_text.h"
#include "res/resource_ids.h"
#include "ui/anticollision/anticollision.h"
#include "ui/main_window.h"

Observations observed;

// The original procedures, to which the watchers pass messages on. They are set and used on the
// window thread, so they need no lock; there is one slot for each, so one window of a kind is
// watched at a time.
static WNDPROC main_proc, anticoll_proc, atqa_proc, list_proc, data_proc, response_proc;

// Whole seconds and the remainder are converted apart, since count times 1,000,000 could overflow
// on a machine long up. At 10,000,000 counts a second, 25,000,000 gives 2,000,000 + 500,000 us.
int64_t now_us() {
    static LARGE_INTEGER frequency = {};
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return int64_t(count.QuadPart / frequency.QuadPart * 1000000 +
                   count.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}

// Holds the lock to the end of the enclosing block, whichever way it is left.
struct Held {
    Held() { EnterCriticalSection(&observed.lock); }
    ~Held() { LeaveCriticalSection(&observed.lock); }
};

static LRESULT CALLBACK watch_main(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == TIMER_POLL) {
        int64_t start = now_us();
        {
            Held held;
            // Stored before the tick is passed on, because watch_atqa copies it when the answer is
            // set inside that call.
            observed.tick_start_us = start;
        }
        LRESULT result = CallWindowProcW(main_proc, window, message, wParam, lParam);
        int64_t end = now_us();
        Held held;
        // Counted after the tick is over, so code running within a tick sees the number of
        // finished ones; run_latency's count of empty ticks relies on this.
        ++observed.ticks;
        observed.tick_busy_us += end - start;
        // A stamp no older than this tick's start means RESPONSE was set during it. With the set
        // begun at 1400 us and the tick over at 3000, the line took 1600 us.
        if (observed.response_set_start_us >= start) {
            ++observed.general_lines;
            observed.last_general_line_us = end - observed.response_set_start_us;
            observed.general_line_us += observed.last_general_line_us;
        }
        return result;
    }
    LRESULT result = CallWindowProcW(main_proc, window, message, wParam, lParam);
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_REQA) {
        Held held;
        // Taken after the window's own procedure returns, so it marks the end of handling the
        // press.
        observed.reqa_handled_us = now_us();
        observed.reqa_handled_tick = observed.ticks;
    }
    return result;
}

static LRESULT CALLBACK watch_atqa(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT) {
        // Installed with the wide function, the subclass gets the text wide, whatever
        // function the window set it with.
        std::string value;
        for (const wchar_t* c = reinterpret_cast<const wchar_t*>(lParam); c && *c; ++c)
            value += char(*c);
        // An empty text is the field being cleared, not an answer, and leaves the stamps alone.
        if (!value.empty()) {
            Held held;
            observed.atqa_set_us = now_us();
            observed.atqa_painted_us = 0;
            observed.atqa_text = value;
            observed.atqa_set_tick = observed.ticks;
            observed.atqa_tick_start_us = observed.tick_start_us;
        }
    }
    LRESULT result = CallWindowProcW(atqa_proc, window, message, wParam, lParam);
    if (message == WM_PAINT) {
        Held held;
        // The first paint after a text was set is the one that counts; later repaints find the
        // paint time filled in and do not signal again.
        if (observed.atqa_set_us != 0 && observed.atqa_painted_us == 0) {
            observed.atqa_painted_us = now_us();
            SetEvent(observed.atqa_shown);
        }
    }
    return result;
}

// Passes a message on, adding the time a WM_SETTEXT takes to *total_us.
static LRESULT timed_set_text(WNDPROC proc, HWND window, UINT message, WPARAM wParam,
                              LPARAM lParam, int64_t* total_us) {
    if (message != WM_SETTEXT) return CallWindowProcW(proc, window, message, wParam, lParam);
    int64_t start = now_us();
    LRESULT result = CallWindowProcW(proc, window, message, wParam, lParam);
    Held held;
    *total_us += now_us() - start;
    return result;
}

static LRESULT CALLBACK watch_data(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT) {
        Held held;
        ++observed.data_sets;
    }
    if (message == WM_NCPAINT) {
        int64_t start = now_us();
        LRESULT result = CallWindowProcW(data_proc, window, message, wParam, lParam);
        Held held;
        ++observed.data_frame_paints;
        observed.data_frame_paint_us += now_us() - start;
        return result;
    }
    return timed_set_text(data_proc, window, message, wParam, lParam, &observed.data_set_us);
}

static LRESULT CALLBACK watch_response(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT) {
        Held held;
        // Stamped before the text is passed on; watch_main measures from here to the end of the
        // tick.
        observed.response_set_start_us = now_us();
    }
    return timed_set_text(response_proc, window, message, wParam, lParam,
                          &observed.response_set_us);
}

static LRESULT CALLBACK watch_list(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == LB_RESETCONTENT) {
        Held held;
        ++observed.list_resets;
        observed.last_reset_us = now_us();
    }
    return CallWindowProcW(list_proc, window, message, wParam, lParam);
}

static LRESULT CALLBACK watch_anticoll(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_TIMER) return CallWindowProcW(anticoll_proc, window, message, wParam, lParam);
    // The cycle is the window's own record; it is read here, on its thread, around a step.
    int before = anticollision_cycle.state;
    LRESULT result = CallWindowProcW(anticoll_proc, window, message, wParam, lParam);
    int after = anticollision_cycle.state;
    int64_t at = now_us();
    Held held;
    ++observed.steps;
    // What a step does depends on the state it starts in, and the call may move the state on,
    // hence the copy taken before it.
    bool sent = before == CYCLE_SEND_REQA || before == CYCLE_SEND_SELECT || before == CYCLE_SEND_HLTA;
    if (sent) {
        // Zero means nothing was sent yet, so the first send has no gap. Sends at 1,000,000 and
        // 1,050,000 us make a gap of 50,000.
        if (observed.last_send_us != 0 && at - observed.last_send_us > observed.longest_send_gap_us)
            observed.longest_send_gap_us = at - observed.last_send_us;
        observed.last_send_us = at;
        ++observed.sends;
    } else if (after == CYCLE_SEND_REQA) {
        // A step that sent nothing and leaves the cycle at REQA counts as a recovery.
        ++observed.recoveries;
    }
    if (before == CYCLE_SEND_HLTA)
        observed.finds.push_back(Find{at, format_four_bytes(anticollision_cycle.uid).text});
    return result;
}

static WNDPROC subclass(HWND window, WNDPROC proc) {
    return reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
}

static DWORD window_thread;
static HHOOK dialog_hook;

// After a dialog's WM_INITDIALOG: the main window has the REQA button, the test window
// the list and no REQA button. The hook is called for every message sent on the thread,
// which under Wine costs time the window itself would not spend, so it is there only
// while a dialog is expected.
static LRESULT CALLBACK after_message(int code, WPARAM wParam, LPARAM lParam) {
    const CWPRETSTRUCT* sent = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    // The next hook is called first, and its result is returned whatever is done here.
    LRESULT next = CallNextHookEx(NULL, code, wParam, lParam);
    if (code == HC_ACTION && sent->message == WM_INITDIALOG) {
        HWND window = sent->hwnd;
        bool seen = true;
        if (GetDlgItem(window, IDC_REQA)) {
            main_proc = subclass(window, watch_main);
            atqa_proc = subclass(GetDlgItem(window, IDC_ATQA), watch_atqa);
            data_proc = subclass(GetDlgItem(window, IDC_DATA), watch_data);
            response_proc = subclass(GetDlgItem(window, IDC_RESPONSE), watch_response);
            Held held;
            // Published after the subclassing, because the driver thread starts pressing buttons
            // as soon as it sees the handle.
            observed.main = window;
        } else if (HWND list = GetDlgItem(window, IDC_UID_LIST)) {
            anticoll_proc = subclass(window, watch_anticoll);
            list_proc = subclass(list, watch_list);
            Held held;
            observed.anticoll = window;
            observed.uid_list = list;
        } else {
            seen = false;  // a message box, say
        }
        if (seen) {
            // Removed only for a recognised dialog, so a message box does not use the hook up.
            UnhookWindowsHookEx(dialog_hook);
            dialog_hook = NULL;
        }
    }
    return next;
}

void start_observing() {
    InitializeCriticalSection(&observed.lock);
    // Auto-reset: a wait that succeeds clears it for the next press.
    observed.atqa_shown = CreateEventW(NULL, FALSE, FALSE, NULL);
    window_thread = GetCurrentThreadId();
    watch_next_dialog();
}

void watch_next_dialog() {
    // Covers one recognised dialog, after which after_message removes it; watching another takes
    // another call.
    dialog_hook = SetWindowsHookExW(WH_CALLWNDPROCRET, after_message, NULL, window_thread);
}

std::vector<Find> take_finds() {
    Held held;
    std::vector<Find> taken;
    // Swapping keeps the lock short and hands out each find once, which lets callers add up the
    // sizes.
    taken.swap(observed.finds);
    return taken;
}
