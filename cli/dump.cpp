// The whole MIFARE Classic 1K card: each sector authenticated with key A and its four
// blocks read; a sector that refuses the key is marked and skipped.
#include <cstring>
#include <string>

#include "cli/session.h"
#include "hextext/hex_text.h"
#include "host/answer_decode.h"

namespace {

enum { BLOCKS_PER_SECTOR = 4 };

struct Step {
    int outcome;  // ExitStatus of the step
    LinkAnswer answer;
};

Step send(Session& session, uint8_t code, const CommandData* data = nullptr) {
    Step step;
    step.answer = link_command(session.link, code, data ? data->bytes : nullptr,
                               data ? data->count : 0, session.timeout_ms);
    step.outcome = step.answer.result != LINK_ANSWER ? EXIT_NO_ANSWER
                   : step.answer.status != 0         ? EXIT_STATUS
                                                     : EXIT_ALL_OK;
    return step;
}

// Request and select. A card that just refused a key has left its session; REQA wakes it
// as an idle card, WUPA also as a halted one (the first try wakes halted cards too, so a
// card an earlier command halted can still be read). want, when set, is the card's UID.
int activate(Session& session, bool again, const uint8_t* want, uint8_t uid[4]) {
    const uint8_t first[] = {CMD_WUPA};
    const uint8_t later[] = {CMD_REQA, CMD_WUPA};
    const uint8_t* codes = again ? later : first;
    const int n = again ? 2 : 1;
    int outcome = EXIT_STATUS;
    for (int i = 0; i < n; ++i) {
        Step request = send(session, codes[i]);
        if (request.outcome == EXIT_NO_ANSWER) return EXIT_NO_ANSWER;
        if (request.outcome != EXIT_ALL_OK) continue;
        Step select = send(session, CMD_SELECT);
        if (select.outcome == EXIT_NO_ANSWER) return EXIT_NO_ANSWER;
        if (select.outcome != EXIT_ALL_OK || select.answer.data.size() < 5) continue;
        if (want && memcmp(want, select.answer.data.data() + 1, 4) != 0) {
            outcome = EXIT_STATUS;  // another card answered
            continue;
        }
        memcpy(uid, select.answer.data.data() + 1, 4);
        return EXIT_ALL_OK;
    }
    return outcome;
}

std::string access_lines(const uint8_t trailer[16]) {
    std::string words[4];
    for (int i = 0; i < 4; ++i)
        if (!mifare_access_words(trailer, i, &words[i]))
            return "access bits " + hex_bytes(trailer + 6, 3) + " do not check";
    std::string text;
    if (words[0] == words[1] && words[1] == words[2])
        text = "blocks 0-2: " + words[0];
    else
        text = "block 0: " + words[0] + "; block 1: " + words[1] + "; block 2: " + words[2];
    return text + "; trailer: " + words[3];
}

}  // namespace

int run_dump(Session& session, const DumpOptions& options) {
    const double start = link_clock_ms();
    uint8_t uid[4];
    int outcome = activate(session, false, nullptr, uid);
    if (outcome != EXIT_ALL_OK) {
        fprintf(session.out, session.json ? "{\"command\":\"DUMP\",\"error\":\"no card\"}\n"
                                          : "DUMP  no MIFARE Classic card answered\n");
        return outcome;
    }
    const std::string uid_text = hex_bytes(uid, 4);
    const std::string uid_field = format_four_bytes(uid).text;
    if (!session.json) fprintf(session.out, "DUMP  card UID %s\n", uid_text.c_str());
    int skipped = 0;
    for (int sector = 0; sector < options.sectors; ++sector) {
        fflush(session.out);  // what the sectors before gave
        const int first = sector * BLOCKS_PER_SECTOR;
        const std::string block_field = format_hex_byte((uint8_t)first).text;
        CommandData auth = mf_auth_data(block_field.c_str(), options.key.c_str(), uid_field.c_str());
        Step step = send(session, CMD_MF_AUTH, &auth);
        if (step.outcome == EXIT_NO_ANSWER) return EXIT_NO_ANSWER;
        if (step.outcome != EXIT_ALL_OK) {
            ++skipped;
            outcome = worse(outcome, EXIT_STATUS);
            if (session.json)
                fprintf(session.out,
                        "{\"command\":\"DUMP\",\"sector\":%d,\"status\":%d,\"error\":\"authentication failed\"}\n",
                        sector, step.answer.status);
            else
                fprintf(session.out, "sector %2d  authentication failed (status %02X), skipped\n",
                        sector, step.answer.status);
            const int again = activate(session, true, uid, uid);
            if (again != EXIT_ALL_OK) {
                fprintf(session.out, session.json
                                         ? "{\"command\":\"DUMP\",\"error\":\"the card did not come back\"}\n"
                                         : "DUMP  the card did not come back after the failed authentication\n");
                return again == EXIT_NO_ANSWER ? EXIT_NO_ANSWER : EXIT_STATUS;
            }
            continue;
        }
        std::string blocks_json, text;
        uint8_t trailer[16] = {};
        bool trailer_read = false;
        for (int i = 0; i < BLOCKS_PER_SECTOR; ++i) {
            const std::string read_field = format_hex_byte((uint8_t)(first + i)).text;
            CommandData read = mf_read_data(read_field.c_str());
            Step r = send(session, CMD_MF_READ, &read);
            if (r.outcome == EXIT_NO_ANSWER) return EXIT_NO_ANSWER;
            const std::vector<uint8_t>& data = r.answer.data;
            char head[16];
            snprintf(head, sizeof head, "  %02d  ", first + i);
            std::string hex;
            if (r.outcome == EXIT_ALL_OK) {
                hex = hex_bytes(data.data(), data.size());
                if (i == 3 && data.size() == 16) {
                    memcpy(trailer, data.data(), 16);
                    trailer_read = true;
                }
            } else {
                outcome = worse(outcome, EXIT_STATUS);
            }
            char failed[40];
            snprintf(failed, sizeof failed, "read failed (status %02X)", r.answer.status);
            text += head + (r.outcome == EXIT_ALL_OK ? hex : std::string(failed)) + "\n";
            blocks_json += (i ? "," : "") + std::string(r.outcome == EXIT_ALL_OK ? "\"" + hex + "\"" : "null");
        }
        const std::string access = trailer_read ? access_lines(trailer) : "";
        if (session.json) {
            fprintf(session.out, "{\"command\":\"DUMP\",\"sector\":%d,\"status\":0,\"blocks\":[%s],\"access\":\"%s\"}\n",
                    sector, blocks_json.c_str(), access.c_str());
        } else {
            fprintf(session.out, "sector %2d\n%s", sector, text.c_str());
            if (trailer_read) fprintf(session.out, "      %s\n", access.c_str());
        }
    }
    const double ms = link_clock_ms() - start;
    if (session.json)
        fprintf(session.out,
                "{\"command\":\"DUMP\",\"uid\":\"%s\",\"sectors\":%d,\"skipped\":%d,\"ms\":%.3f}\n",
                uid_text.c_str(), options.sectors, skipped, ms);
    else
        fprintf(session.out, "DUMP  %d sectors, %d read, %d skipped, %.3f s\n", options.sectors,
                options.sectors - skipped, skipped, ms / 1000);
    fflush(session.out);
    return outcome;
}
