// The anti-collision test's cycle (REQA, SELECT, HLTA) on the waiting link: the window's
// own cycle rules, but each command goes out as soon as the previous answer is in.
#include <cstring>
#include <map>
#include <string>

#include "cli/session.h"
#include "frames/answer_decode.h"
#include "host/interrupt.h"
#include "tester/anticollision_cycle.h"

// The cycle's step for the next command. A lost answer leaves the cycle waiting; with no
// timer here, its stall steps are taken at once, and the pass starts again.
static AntiCollisionAction next_action(AntiCollisionCycle& cycle) {
    AntiCollisionAction action = anticollision_step(cycle);
    for (int i = 0; !action.send && i <= ANTICOLL_STALL_STEPS; ++i) action = anticollision_step(cycle);
    return action;
}

static void take_answer(AntiCollisionCycle& cycle, const LinkAnswer& answer) {
    static uint8_t buffer[RECEIVE_BUFFER_SIZE];
    memset(buffer, 0, sizeof buffer);
    if (!answer.data.empty()) memcpy(buffer + 3, answer.data.data(), answer.data.size());
    ResponseFrame frame;
    frame.length = (uint8_t)(answer.data.size() + 1);
    frame.status = answer.status;
    frame.data_count = (uint32_t)answer.data.size();
    frame.data = buffer + 3;
    anticollision_on_frame(cycle, frame);
}

int run_anticoll(Session& session, const AnticollOptions& options) {
    AntiCollisionCycle cycle = {};
    std::map<std::string, int> found;  // sorted by UID text, as the window's list
    long finds = 0, lost = 0, answered = 0;
    const double start = link_clock_ms();
    const double end = start + options.seconds * 1000;
    while (link_clock_ms() < end && (options.count == 0 || finds < options.count) && !interrupt_asked()) {
        const AntiCollisionAction action = next_action(cycle);
        LinkAnswer answer = link_command(session.link, action.command, nullptr, 0, session.timeout_ms);
        if (answer.result == LINK_PORT_ERROR) {
            fprintf(session.err, "vmr410: anticoll: the port failed: %s\n", port_error_text());
            return EXIT_PORT;
        }
        const bool ok = answer.result == LINK_ANSWER;
        answered += ok;
        lost += !ok;
        if (ok) take_answer(cycle, answer);
        if (!action.list_uid) continue;
        ++finds;
        const std::string uid = hex_bytes(cycle.uid, 4);
        ++found[uid];
        const double at = link_clock_ms() - start;
        if (session.json)
            fprintf(session.out, "{\"command\":\"ANTICOLL\",\"find\":%ld,\"ms\":%.3f,\"uid\":\"%s\"}\n",
                    finds, at, uid.c_str());
        else
            fprintf(session.out, "ANTICOLL  find %ld  %.3f ms  UID %s\n", finds, at, uid.c_str());
        fflush(session.out);  // each find as it comes, to a pipe too
    }
    const double seconds = (link_clock_ms() - start) / 1000;
    const double rate = seconds > 0 ? finds / seconds : 0;
    if (session.json) {
        std::string uids;
        for (const auto& f : found)
            uids += (uids.empty() ? "\"" : ",\"") + f.first + "\":" + std::to_string(f.second);
        fprintf(session.out,
                "{\"command\":\"ANTICOLL\",\"finds\":%ld,\"cards\":%zu,\"seconds\":%.3f,"
                "\"rate\":%.1f,\"lost\":%ld,\"uids\":{%s}}\n",
                finds, found.size(), seconds, rate, lost, uids.c_str());
    } else {
        for (const auto& f : found)
            fprintf(session.out, "ANTICOLL  UID %s  found %d time%s\n", f.first.c_str(), f.second,
                    f.second == 1 ? "" : "s");
        fprintf(session.out, "ANTICOLL  %ld find%s of %zu card%s in %.3f s: %.1f cards/s, %ld answer%s lost\n",
                finds, finds == 1 ? "" : "s", found.size(), found.size() == 1 ? "" : "s", seconds, rate, lost,
                lost == 1 ? "" : "s");
    }
    fflush(session.out);
    if (answered == 0) return EXIT_NO_ANSWER;
    return options.count > 0 && finds < options.count ? EXIT_STATUS : EXIT_ALL_OK;
}
