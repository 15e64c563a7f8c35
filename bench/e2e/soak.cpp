// The soak: the anti-collision test left running against a field whose cards come and
// go on a seeded random timeline. The timeline is made of runs: all cards halted and the
// cycle finding nothing, then some cards made available at once; the run is over when
// each of them has been found, and the list must then hold exactly them.
#include "bench/e2e/soak.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "bench/e2e/observer.h"
#include "ui/anticollision/anticollision.h"

enum {
    MAX_REPORTED_FAILURES = 20,
    STALL_LIMIT_US = 1500000,  // the 1 s recovery, one step and room for a busy machine
    SETTLE_MS = 300,           // passes after a run's last find: nothing more may be found
};

struct Soak {
    std::vector<ListedCard> cards;
    std::map<int, bool> in_field;
    std::map<std::string, int> number_of;  // UID text to card number
    std::mt19937 random;
    const Arguments* args;
    int runs = 0, finds = 0, removed_after_find = 0, split_runs = 0;
};

static int pick(Soak& soak, int below) { return int(soak.random() % unsigned(below)); }

// Waits for the run's finds; cards found may leave the field at once (they are halted,
// so their leaving changes nothing for the cycle).
static std::vector<Find> collect_run(Soak& soak, size_t expected, std::string* commands) {
    std::vector<Find> found;
    int64_t deadline = now_us() + int64_t(expected) * 200000 + 3000000;
    while (found.size() < expected && now_us() < deadline) {
        Sleep(5);
        for (const Find& find : take_finds()) {
            found.push_back(find);
            auto card = soak.number_of.find(find.uid);
            if (card != soak.number_of.end() && pick(soak, 10) < 3) {
                *commands += "remove " + std::to_string(card->second) + "\n";
                soak.in_field[card->second] = false;
                ++soak.removed_after_find;
            }
        }
        if (!commands->empty()) {
            field_commands(soak.args->control, *commands);
            commands->clear();
        }
    }
    return found;
}

static std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += "[" + item + "]";
    return text.empty() ? "(none)" : text;
}

// Makes the next run's cards available; returns their UIDs as the list will show them.
static std::vector<std::string> start_run(Soak& soak) {
    std::string commands;
    std::set<std::string> available;
    std::map<int, bool> in_field = soak.in_field;
    if (pick(soak, 8) == 0) {
        // The field switched off and on: every card in it is IDLE again.
        commands = "reset\n";
        for (const ListedCard& card : soak.cards)
            if (in_field[card.number] && card.type_a) available.insert(card.uid);
    }
    // Each card enters (or re-enters), leaves, or stays as it is; a plan that makes no
    // Type A card available is drawn again.
    while (available.empty()) {
        commands.clear();
        in_field = soak.in_field;
        for (const ListedCard& card : soak.cards) {
            if (pick(soak, 2) == 0) {
                commands += "reenter " + std::to_string(card.number) + "\n";
                in_field[card.number] = true;
                if (card.type_a) available.insert(card.uid);
            } else if (in_field[card.number] && pick(soak, 3) == 0) {
                commands += "remove " + std::to_string(card.number) + "\n";
                in_field[card.number] = false;
            }
        }
    }
    soak.in_field = in_field;
    field_commands(soak.args->control, commands);
    return std::vector<std::string>(available.begin(), available.end());
}

static void check_run(Soak& soak, const std::vector<std::string>& expected) {
    std::string commands;
    int64_t resets_before = 0;
    {
        EnterCriticalSection(&observed.lock);
        resets_before = observed.list_resets;
        LeaveCriticalSection(&observed.lock);
    }
    std::vector<Find> found = collect_run(soak, expected.size(), &commands);
    Sleep(SETTLE_MS);
    for (const Find& extra : take_finds()) found.push_back(extra);
    std::vector<std::string> found_uids;
    for (const Find& find : found) found_uids.push_back(find.uid);
    std::sort(found_uids.begin(), found_uids.end());
    std::vector<std::string> listed = listed_uids();
    int64_t resets = 0, last_reset = 0;
    {
        EnterCriticalSection(&observed.lock);
        resets = observed.list_resets - resets_before;
        last_reset = observed.last_reset_us;
        LeaveCriticalSection(&observed.lock);
    }
    ++soak.runs;
    soak.finds += int(found.size());
    if (failures() >= MAX_REPORTED_FAILURES) return;
    if (found_uids != expected) {
        fail("run %d: made available %s, found %s", soak.runs, joined(expected).c_str(),
             joined(found_uids).c_str());
        return;
    }
    if (listed == expected) return;
    // An answer read late (the HLTA answer after the next REQA went out) costs the cycle a
    // pass that finds nothing, and the window then rightly starts a new list within the
    // run. Then the list holds the finds since that second start, and nothing else.
    std::vector<std::string> since_reset;
    for (const Find& find : found)
        if (find.at_us >= last_reset) since_reset.push_back(find.uid);
    std::sort(since_reset.begin(), since_reset.end());
    if (resets >= 2 && listed == since_reset) {
        ++soak.split_runs;
        say("soak: run %d was split by a pass that found nothing; the list shows the second part %s",
            soak.runs, joined(listed).c_str());
        return;
    }
    fail("run %d: made available %s, the list shows %s (%lld list resets in the run)", soak.runs,
         joined(expected).c_str(), joined(listed).c_str(), (long long)resets);
}

static void report_memory(const char* when, const Memory& memory) {
    say("soak: memory %s: working set (resident) %.0f KiB, page-file usage %.0f KiB", when,
        memory.working_set_kib, memory.pagefile_kib);
}

int run_soak(const Arguments& args) {
    Soak soak;
    soak.args = &args;
    soak.cards = parse_cards(args.cards);
    soak.random.seed(args.seed);
    for (const ListedCard& card : soak.cards) {
        soak.in_field[card.number] = true;  // the simulator starts with every card in the field
        if (card.type_a) soak.number_of[card.uid] = card.number;
    }
    if (soak.number_of.empty()) {
        fail("no Type A cards given (--cards)");
        return 1;
    }
    if (!wait_main_window() || !connect_at(args.baud_index)) return 1;
    if (!open_anticollision_test()) return 1;

    // The first run: every card of the deck is in the field and IDLE.
    std::vector<std::string> everyone;
    for (const auto& card : soak.number_of) everyone.push_back(card.first);
    check_run(soak, everyone);
    Memory start = memory_now();
    report_memory("at start", start);

    const int64_t began = now_us();
    const int64_t length_us = int64_t(args.minutes * 60e6);
    int64_t next_report = began + 60000000;
    while (now_us() - began < length_us && failures() < MAX_REPORTED_FAILURES) {
        Sleep(DWORD(150 + pick(soak, 1200)));  // the cycle finds nothing meanwhile
        check_run(soak, start_run(soak));
        if (now_us() >= next_report) {
            Memory memory = memory_now();
            say("soak: %.1f min, %d runs, %d finds, working set %.0f KiB, page-file usage %.0f KiB",
                double(now_us() - began) / 60e6, soak.runs, soak.finds, memory.working_set_kib,
                memory.pagefile_kib);
            next_report += 60000000;
        }
    }
    Memory end = memory_now();
    close_anticollision_test();
    disconnect();

    int64_t longest_gap = 0, recoveries = 0, steps = 0;
    EnterCriticalSection(&observed.lock);
    longest_gap = observed.longest_send_gap_us;
    recoveries = observed.recoveries;
    steps = observed.steps;
    LeaveCriticalSection(&observed.lock);

    say("soak: %.1f minutes, seed %u: %d runs, %d cards found, %d cards left the field after being "
        "found, %lld steps",
        double(now_us() - began) / 60e6, args.seed, soak.runs, soak.finds, soak.removed_after_find,
        (long long)steps);
    say("soak: longest time between two commands of the cycle %.0f ms; %lld waits given up "
        "(recoveries)",
        double(longest_gap) / 1000, (long long)recoveries);
    report_memory("at end", end);
    double growth = end.working_set_kib - start.working_set_kib;
    say("soak: working set grew by %.0f KiB, page-file usage by %.0f KiB", growth,
        end.pagefile_kib - start.pagefile_kib);
    say("soak: %d runs split by a pass that found nothing", soak.split_runs);
    // A few late answers on a busy machine are the window's rule at work; many are not.
    if (soak.split_runs > 1 + soak.runs / 50)
        fail("%d of %d runs were split", soak.split_runs, soak.runs);
    if (longest_gap > STALL_LIMIT_US)
        fail("the cycle stalled: %.0f ms between two commands", double(longest_gap) / 1000);
    // A leak of a few bytes per step shows here: a half-hour run takes some 36,000 steps.
    if (start.working_set_kib == 0) fail("the working set could not be read");
    if (growth > SOAK_GROWTH_LIMIT_KIB)
        fail("the working set grew by %.0f KiB (limit %d KiB)", growth, int(SOAK_GROWTH_LIMIT_KIB));
    return failures();
}
