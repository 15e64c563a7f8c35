#include "cli/anticoll.h"

#include <algorithm>
#include <map>
#include <string>

#include "cli/session.h"
#include "reader/answer_decode.h"
#include "reader/command_set.h"

uint8_t anticoll_next_command(const AnticollCycle& cycle) {
    return cycle.state == AC_SELECT ? CMD_SELECT : cycle.state == AC_HALT ? CMD_HLTA : CMD_REQA;
}

bool anticoll_on_answer(AnticollCycle& cycle, bool answered, uint8_t status,
                        const std::vector<uint8_t>& data) {
    const int was = cycle.state;
    cycle.state = AC_REQA;
    if (!answered || status != 0) return false;
    if (was == AC_REQA) {
        cycle.state = AC_SELECT;
    } else if (was == AC_SELECT && data.size() >= 5) {
        // A SELECT answer too short to hold a UID is no find.
        std::copy(data.begin() + 1, data.begin() + 5, cycle.uid);
        cycle.state = AC_HALT;
        return true;
    }
    return false;
}

int run_anticoll(Session& session, const AnticollOptions& options) {
    AnticollCycle cycle;
    std::map<std::string, int> found;  // sorted by UID text, as the window's list
    long finds = 0, lost = 0, answered = 0;
    const double start = link_clock_ms();
    const double end = start + options.seconds * 1000;
    while (link_clock_ms() < end && (options.count == 0 || finds < options.count)) {
        const uint8_t code = anticoll_next_command(cycle);
        LinkAnswer answer = link_command(session.link, code, nullptr, 0, session.timeout_ms);
        if (answer.result == LINK_PORT_ERROR) {
            fprintf(session.err, "vmr410: anticoll: the port failed: %s\n", port_error_text());
            return EXIT_NO_ANSWER;
        }
        const bool ok = answer.result == LINK_ANSWER;
        answered += ok;
        lost += !ok;
        if (!anticoll_on_answer(cycle, ok, answer.status, answer.data)) continue;
        ++finds;
        const std::string uid = spaced_hex(cycle.uid, 4);
        ++found[uid];
        const double at = link_clock_ms() - start;
        if (session.json)
            fprintf(session.out, "{\"command\":\"ANTICOLL\",\"find\":%ld,\"ms\":%.3f,\"uid\":\"%s\"}\n",
                    finds, at, uid.c_str());
        else
            fprintf(session.out, "ANTICOLL  find %ld  %.3f ms  UID %s\n", finds, at, uid.c_str());
    }
    // The cycle's last HLTA, so a card found last is halted like every other.
    if (cycle.state == AC_HALT) link_command(session.link, CMD_HLTA, nullptr, 0, session.timeout_ms);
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
        fprintf(session.out, "ANTICOLL  %ld finds of %zu cards in %.3f s: %.1f cards/s, %ld answers lost\n",
                finds, found.size(), seconds, rate, lost);
    }
    fflush(session.out);
    if (answered == 0) return EXIT_NO_ANSWER;
    return options.count > 0 && finds < options.count ? EXIT_STATUS : EXIT_ALL_OK;
}
