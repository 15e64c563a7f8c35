/*
 * Measures the running window from the driver thread and prints the results as figures. A run
 * waits for the main window, connects, notes the observer's counters, lets the activity happen and
 * works with the differences, so that earlier activity does not count. The counters and time
 * stamps live in observed and are written by the window thread, so they are copied out under its
 * lock. A run returns 1 when it cannot start and otherwise the failure count so far, which a
 * missed limit also raises. Figures are printed after disconnecting, outside the measured time.
 */
#include "bench/e2e/figures.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/e2e/observer.h"
#include "hextext/hex_text.h"
#include "reader/bytes.h"
#include "res/resource_ids.h"
#include "serial/baud_rates.h"
#include "winprobe/window_probe.h"
#include "ui/anticollision/anticollision.h"

// Count and time are read in one hold of the lock, as watch_main adds them in one, so they cover
// the same ticks. Callers divide differences: 1000 ticks and 250,000 us make 0.25 ms a tick.
static void tick_counts(int64_t* ticks, int64_t* busy_us) {
    EnterCriticalSection(&observed.lock);
    *ticks = observed.ticks;
    *busy_us = observed.tick_busy_us;
    LeaveCriticalSection(&observed.lock);
}

// watch_data raises the count before the text is set and adds the time afterwards, so a reading
// taken in the middle of a set can hold the one without the other.
static void data_counts(int64_t* sets, int64_t* set_us, int64_t* response_us) {
    EnterCriticalSection(&observed.lock);
    *sets = observed.data_sets;
    *set_us = observed.data_set_us;
    *response_us = observed.response_set_us;
    LeaveCriticalSection(&observed.lock);
}

// REQA pressed, ATQA shown: the press is posted as a click would be, and the field's own
// paint after the answer's text ends the wait.
int run_latency(const Arguments& args) {
    if (!wait_main_window() || !connect_at(args.baud_index)) return 1;
    HWND window = main_window_now();
    HWND button = GetDlgItem(window, IDC_REQA);
    HWND atqa = GetDlgItem(window, IDC_ATQA);
    // The same seed repeats the same sequence of delays before the presses.
    std::mt19937 random(args.seed);
    std::vector<double> shown, set, handled, set_after_handled, delivering_tick, ticks_before, display;
    // The first five presses are made and checked but give no samples, so 200 presses asked for
    // means 205 made.
    const int warm_up = 5;
    for (int i = 0; i < args.presses + warm_up; ++i) {
        // The same answer is expected each time, so the field is emptied first. watch_atqa ignores
        // an empty text and does not take this for an answer.
        SendMessageA(atqa, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
        EnterCriticalSection(&observed.lock);
        observed.atqa_set_us = observed.atqa_painted_us = observed.reqa_handled_us = 0;
        LeaveCriticalSection(&observed.lock);
        // Reset after the stamps are zeroed: from then on a paint signals only if a new text has
        // been set. The other way round, a late paint of the previous answer could leave the event
        // set and end the next wait early.
        ResetEvent(observed.atqa_shown);
        int64_t sets0, data_us0, response_us0;
        data_counts(&sets0, &data_us0, &response_us0);
        Sleep(DWORD(5 + random() % 20));  // presses fall anywhere in the poll's period
        int64_t pressed = now_us();
        PostMessageA(button, BM_CLICK, 0, 0);
        if (WaitForSingleObject(observed.atqa_shown, 3000) != WAIT_OBJECT_0) {
            fail("press %d at %s baud: ATQA not shown within 3 s", i, BAUD_NAMES[args.baud_index]);
            // A missed answer leaves no sample. The run gives up at a miss once six failures are
            // counted, this one and wrong texts included, rather than wait 3 s for each remaining
            // press.
            if (failures() > 5) break;
            continue;
        }
        // The stamps are copied in one hold of the lock so that they belong together.
        EnterCriticalSection(&observed.lock);
        int64_t handled_us = observed.reqa_handled_us, set_us = observed.atqa_set_us;
        int64_t painted_us = observed.atqa_painted_us;
        std::string text = observed.atqa_text;
        // Both numbers count finished ticks, and the tick that delivers the answer is not finished
        // when the text is set. With 120 ticks done at the press and the answer set during the
        // 124th, this is 123 - 120 = 3 ticks that brought nothing.
        int64_t ticks_between = observed.atqa_set_tick - observed.reqa_handled_tick;
        int64_t tick_start = observed.atqa_tick_start_us;
        LeaveCriticalSection(&observed.lock);
        int64_t sets1, data_us1, response_us1;
        data_counts(&sets1, &data_us1, &response_us1);
        if (text != "04 00 ") fail("press %d: ATQA shows '%s'", i, text.c_str());
        if (i < warm_up) continue;
        shown.push_back(double(painted_us - pressed) / 1000);
        set.push_back(double(set_us - pressed) / 1000);
        handled.push_back(double(handled_us - pressed) / 1000);
        set_after_handled.push_back(double(set_us - handled_us) / 1000);
        // The tick that read the answer: how long its read had been running, and how
        // many whole ticks went by between the command and it.
        delivering_tick.push_back(double(set_us - tick_start) / 1000);
        ticks_before.push_back(double(ticks_between));
        // RESPONSE and DATA are written once the tick's frames are handled: after ATQA
        // is set, before it is painted.
        display.push_back(double(data_us1 - data_us0 + response_us1 - response_us0) / 1000);
    }
    disconnect();
    std::string at = std::string("_") + BAUD_NAMES[args.baud_index];
    // The rate is part of the name, which keeps runs at different rates apart. With no samples
    // percentile() returns NAN, and the figure is still printed.
    figure(("reqa_to_atqa_shown_p50" + at).c_str(), percentile(shown, 50), "ms");
    figure(("reqa_to_atqa_shown_p99" + at).c_str(), percentile(shown, 99), "ms");
    figure(("reqa_press_to_written_p50" + at).c_str(), percentile(handled, 50), "ms");
    figure(("reqa_written_to_atqa_set_p50" + at).c_str(), percentile(set_after_handled, 50), "ms");
    figure(("reqa_written_to_atqa_set_p99" + at).c_str(), percentile(set_after_handled, 99), "ms");
    figure(("reqa_answer_read_duration_p50" + at).c_str(), percentile(delivering_tick, 50), "ms");
    figure(("reqa_empty_ticks_before_answer_p50" + at).c_str(), percentile(ticks_before, 50), "ticks");
    figure(("reqa_response_and_data_set_p50" + at).c_str(), percentile(display, 50), "ms");
    std::vector<double> paint;
    // The two vectors match index by index because both are filled for the same press, and
    // percentile() sorts a copy, which leaves their order intact.
    for (size_t i = 0; i < shown.size(); ++i) paint.push_back(shown[i] - set[i]);
    figure(("reqa_atqa_set_to_painted_p50" + at).c_str(), percentile(paint, 50), "ms");
    figure(("reqa_presses" + at).c_str(), double(shown.size()), "presses");
    return failures();
}

// Three cards re-entering continuously: each card found is put back in the field at once,
// so that every REQA finds one; the 50 ms step then sets the pace (three steps a card).
int run_anticollision_rate(const Arguments& args) {
    std::map<std::string, int> number_of;
    // Keyed by UID, since that is what a find carries. Cards sharing a UID collapse into one entry
    // and count once towards the three needed.
    for (const ListedCard& card : parse_cards(args.cards))
        if (card.type_a) number_of[card.uid] = card.number;
    if (number_of.size() < 3) {
        fail("the rate needs three Type A cards (--cards)");
        return 1;
    }
    if (!wait_main_window() || !connect_at(args.baud_index)) return 1;
    if (!open_anticollision_test()) return 1;
    // Turns finds into simulator commands: cards 2 and 3 give the lines "reenter 2" and "reenter
    // 3" in a single write. A UID outside the deck is passed over, and with nothing found the file
    // is not touched, so polling every 2 ms stays cheap.
    auto put_back = [&](const std::vector<Find>& finds) {
        std::string commands;
        for (const Find& find : finds) {
            auto card = number_of.find(find.uid);
            if (card != number_of.end()) commands += "reenter " + std::to_string(card->second) + "\n";
        }
        if (!commands.empty()) field_commands(args.control, commands);
    };
    // For two seconds cards are found and put back without being counted, so the measurement
    // starts with the cycle already running.
    int64_t warm_up_end = now_us() + 2000000;
    while (now_us() < warm_up_end) {
        put_back(take_finds());
        Sleep(2);
    }
    int64_t steps0 = 0;
    EnterCriticalSection(&observed.lock);
    steps0 = observed.steps;
    LeaveCriticalSection(&observed.lock);
    int64_t start = now_us(), end = start + int64_t(args.seconds * 1e6);
    int found = 0;
    while (now_us() < end) {
        std::vector<Find> finds = take_finds();
        found += int(finds.size());
        put_back(finds);
        Sleep(2);
    }
    // The time really taken is used, since the last pass can run past the planned end.
    double elapsed = double(now_us() - start) / 1e6;
    int64_t steps1 = 0;
    EnterCriticalSection(&observed.lock);
    steps1 = observed.steps;
    LeaveCriticalSection(&observed.lock);
    close_anticollision_test();
    disconnect();
    // A card takes three steps, so 50 ms steps allow 1000 / 150 = 6.67 cards a second, and the run
    // fails below 6.0.
    const double ceiling = 1000.0 / (3 * ANTICOLL_STEP_MS);
    double rate = found / elapsed;
    figure("anticoll_cards_per_second", rate, "cards/s");
    figure("anticoll_ceiling_cards_per_second", ceiling, "cards/s");
    figure("anticoll_share_of_ceiling", 100 * rate / ceiling, "%");
    // The mean comes from the steps counted, whether or not they found a card: 600 steps in 30 s
    // are 50 ms each.
    figure("anticoll_step_period_mean", 1000 * elapsed / double(steps1 - steps0), "ms");
    if (rate < 0.9 * ceiling) fail("%.2f cards/s is under 90 %% of the %.2f ceiling", rate, ceiling);
    return failures();
}

int run_idle(const Arguments& args) {
    if (!wait_main_window() || !connect_at(args.baud_index)) return 1;
    // Lets the work of connecting die down, so that it is not charged to idling.
    Sleep(1000);
    int64_t ticks0, busy0, ticks1, busy1;
    tick_counts(&ticks0, &busy0);
    say("idle-begin");  // scripts/bench samples this process and wineserver from here
    double cpu0 = cpu_seconds();
    int64_t start = now_us();
    Sleep(DWORD(args.seconds * 1000));
    double cpu1 = cpu_seconds();
    double elapsed = double(now_us() - start) / 1e6;
    say("idle-end");
    tick_counts(&ticks1, &busy1);
    disconnect();
    // Process time is summed over all threads, so 100 % is one processor fully busy; 0.6 s of CPU
    // time in 30 s is 2 %.
    figure("idle_cpu_tester_process_times_percent", 100 * (cpu1 - cpu0) / elapsed, "%");
    figure("idle_poll_ticks_per_second", double(ticks1 - ticks0) / elapsed, "ticks/s");
    figure("idle_poll_tick_mean", double(busy1 - busy0) / 1000 / double(ticks1 - ticks0), "ms");
    if (100 * (cpu1 - cpu0) / elapsed >= 3)
        fail("idle CPU %.2f %% is not under 3 %%", 100 * (cpu1 - cpu0) / elapsed);
    return failures();
}

// The simulator's report of the flood's end: "... N frames in T s ...; last frame 02 05 ...".
static bool flood_report(const std::string& path, unsigned* frames, Bytes* last) {
    // The log is read from its start on each call, and the last matching line wins. A log that
    // cannot be opened yet simply counts as no report, and the caller's wait goes on.
    FILE* log = fopen(path.c_str(), "r");
    if (!log) return false;
    char line[512];
    bool found = false;
    while (fgets(line, sizeof line, log)) {
        const char* report = strstr(line, "flood: ");
        const char* frame = strstr(line, "last frame ");
        if (!report || !frame) continue;
        *frames = unsigned(strtoul(report + 7, nullptr, 10));
        last->clear();
        // Starts just past the 11 characters of "last frame ". strtoul skips the blanks and moves
        // on by one hex number a pass, so "02 05 0A" gives three bytes; where no number follows,
        // next stays at c and the loop ends.
        for (const char* c = frame + 11; *c && *c != '\n';) {
            char* next = nullptr;
            unsigned long value = strtoul(c, &next, 16);
            if (next == c) break;
            last->push_back(uint8_t(value));
            c = next;
        }
        found = true;
    }
    fclose(log);
    return found;
}

// Another thread asks the window for a message round trip every 10 ms, as a second
// program or the desktop would.
struct Pinger {
    HWND window = NULL;
    // Atomic because both threads use it while the pinger runs. round_trips needs no lock, as
    // run_flood reads it after the pinger has been waited for.
    std::atomic<bool> stop{false};
    std::vector<double> round_trips;  // ms; a time-out counts as its 5 s
};

static DWORD WINAPI ping(void* parameter) {
    Pinger& pinger = *static_cast<Pinger*>(parameter);
    while (!pinger.stop) {
        int64_t sent = now_us();
        DWORD_PTR result = 0;
        // WM_NULL asks for no work, so the time measured is how long the window thread takes to
        // get round to a message. A return of 0, whether from a time-out or another failure, is
        // recorded as 5 s.
        if (!SendMessageTimeoutW(pinger.window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result))
            pinger.round_trips.push_back(5000);
        else
            pinger.round_trips.push_back(double(now_us() - sent) / 1000);
        Sleep(10);
    }
    return 0;
}

int run_flood(const Arguments& args) {
    if (!wait_main_window() || !connect_at(args.baud_index)) return 1;
    HWND window = main_window_now();
    Pinger pinger;
    pinger.window = window;
    // At 10 ms or more a ping this holds over 80 s of them before the vector has to grow.
    pinger.round_trips.reserve(8192);
    HANDLE thread = CreateThread(NULL, 0, ping, &pinger, 0, NULL);
    int64_t ticks0, busy0, ticks1, busy1, sets0, set_us0, response_us0;
    tick_counts(&ticks0, &busy0);
    data_counts(&sets0, &set_us0, &response_us0);
    Sleep(200);
    // Emptied so that a text left from before cannot pass for the flood's last answer.
    SetDlgItemTextA(window, IDC_DATA, "");
    PostMessageA(GetDlgItem(window, IDC_REQA), BM_CLICK, 0, 0);  // the first command starts it
    unsigned frames = 0;
    Bytes last;
    // The limit is the expected length plus 20 s, so 50 s for the default 30.
    bool reported = wait_off_window_thread([&] { return flood_report(args.sim_log, &frames, &last); },
                                           int(args.seconds * 1000) + 20000);
    // The window may still be working through what it read; it is done when DATA has
    // been quiet for a second.
    int64_t flood_end = now_us(), quiet_since = flood_end, last_sets = -1, drained_at = flood_end;
    // Starting from -1, the first look counts as a change, so the loop lasts about a second even
    // for a quiet window. drained_at keeps the time of the last change seen and leaves out the
    // quiet second after it. The 30 s bound ends the wait if DATA never settles.
    while (now_us() - quiet_since < 1000000 && now_us() - flood_end < 30000000) {
        int64_t sets, data_us, response_us;
        data_counts(&sets, &data_us, &response_us);
        if (sets != last_sets) {
            last_sets = sets;
            quiet_since = drained_at = now_us();
        }
        Sleep(20);
    }
    pinger.stop = true;
    // A ping under way can take its full 5 s plus the 10 ms sleep. The thread has to be done
    // before its samples are read and before pinger, a local of this function, goes away.
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    const std::vector<double>& round_trips = pinger.round_trips;
    tick_counts(&ticks1, &busy1);
    int64_t sets1, set_us1, response_us1;
    data_counts(&sets1, &set_us1, &response_us1);
    std::string shown = field_text_of(window, IDC_DATA);
    disconnect();
    if (!reported || last.size() < 4) {
        fail("the simulator did not report the flood's end in %s", args.sim_log.c_str());
        return failures();
    }
    // DATA is compared with the frame less its first three bytes and its last one, so an
    // eight-byte frame leaves four. The size check above keeps this range valid; four bytes give
    // an empty one.
    Bytes data(last.begin() + 3, last.end() - 1);
    const std::string expected = format_byte_list(data.data(), uint32_t(data.size())).text;
    figure("flood_frames_sent", frames, "frames");
    figure("flood_message_round_trip_p50", percentile(round_trips, 50), "ms");
    figure("flood_message_round_trip_p99", percentile(round_trips, 99), "ms");
    figure("flood_message_round_trip_max", percentile(round_trips, 100), "ms");
    figure("flood_message_round_trips", double(round_trips.size()), "round trips");
    figure("flood_poll_tick_mean", double(busy1 - busy0) / 1000 / double(ticks1 - ticks0), "ms");
    figure("flood_answers_shown", double(sets1 - sets0), "answers");
    figure("flood_window_busy_after_end", double(drained_at - flood_end) / 1000, "ms");
    double shown_count = double(sets1 - sets0);
    figure("flood_data_field_set_mean", double(set_us1 - set_us0) / 1000 / shown_count, "ms");
    figure("flood_response_field_set_mean", double(response_us1 - response_us0) / 1000 / shown_count, "ms");
    figure("flood_last_answer_shown", shown == expected ? 1 : 0, "bool");
    if (shown != expected)
        fail("after the flood DATA shows '%s', the last frame carried '%s'", shown.c_str(),
             expected.c_str());
    // Of 1000 round trips the 990th smallest decides, so ten slower ones are tolerated.
    if (percentile(round_trips, 99) >= 100)
        fail("message round trip p99 %.1f ms is not under 100 ms", percentile(round_trips, 99));
    return failures();
}
