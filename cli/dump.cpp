// The whole MIFARE Classic 1K card: each sector authenticated with key A and its four
// blocks read; a sector that refuses the key is marked and skipped, a block its access bits
// refuse is marked with the rule, and the card, which left its session at the refusal, is
// woken, selected and authenticated again to read on.
#include <cstring>
#include <string>

#include "cli/session.h"
#include "hextext/hex_text.h"
#include "host/answer_decode.h"
#include "host/escape.h"
#include "host/interrupt.h"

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
    step.outcome = step.answer.result == LINK_PORT_ERROR ? EXIT_PORT
                   : step.answer.result != LINK_ANSWER   ? EXIT_NO_ANSWER
                   : step.answer.status != 0             ? EXIT_STATUS
                                                         : EXIT_ALL_OK;
    return step;
}

// A step after which the dump cannot go on: no answer, or the port gone.
static bool ends_dump(int outcome) { return outcome == EXIT_NO_ANSWER || outcome == EXIT_PORT; }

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
        if (ends_dump(request.outcome)) return request.outcome;
        if (request.outcome != EXIT_ALL_OK) continue;
        Step select = send(session, CMD_SELECT);
        if (ends_dump(select.outcome)) return select.outcome;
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

struct Refusal {
    int block;
    uint8_t status;
    std::string rule;  // the access condition that refused it, "" when the trailer did not say
};

struct DumpCounts {
    int sectors = 0, sectors_skipped = 0;
    int blocks_read = 0, blocks_skipped = 0;
    std::vector<Refusal> refusals;  // one a refused block
};

// One block of a sector: its bytes, or the refusal, or why it was not read.
struct BlockRead {
    int block;
    std::string hex;    // "" when not read
    int refusal = -1;   // its entry in the sector's refusals
    std::string why;    // not read: why
};

struct SectorRead {
    std::vector<BlockRead> blocks;
    uint8_t trailer[16] = {};
    bool trailer_read = false;
    std::vector<Refusal> refused;  // their rules filled in once the trailer is read
};

std::string refusal_text(const Refusal& r) {
    char text[48];
    snprintf(text, sizeof text, "refused (status %02X)", r.status);
    return text + (r.rule.empty() ? std::string() : ": " + r.rule);
}

std::string refusals_json(const std::vector<Refusal>& refusals) {
    std::string json;
    for (const Refusal& r : refusals)
        json += std::string(json.empty() ? "" : ",") + "{\"block\":" + std::to_string(r.block) +
                ",\"status\":" + std::to_string(r.status) + ",\"access\":" + json_string(r.rule) + "}";
    return "[" + json + "]";
}

// MF_AUTH with key A for the sector of block first. The step's outcome.
Step authenticate(Session& session, int first, const DumpOptions& options, const std::string& uid_field) {
    const std::string block_field = format_hex_byte((uint8_t)first).text;
    CommandData auth = mf_auth_data(block_field.c_str(), options.key.c_str(), uid_field.c_str());
    return send(session, CMD_MF_AUTH, &auth);
}

}  // namespace

// The card came back after a refusal, or not: EXIT_ALL_OK, else the outcome to end on.
static int wake_again(Session& session, uint8_t uid[4]) {
    const int again = activate(session, true, uid, uid);
    if (again == EXIT_ALL_OK) return again;
    fprintf(session.out, session.json ? "{\"command\":\"DUMP\",\"error\":\"the card did not come back\"}\n"
                                      : "DUMP  the card did not come back after the refusal\n");
    return ends_dump(again) ? again : EXIT_STATUS;
}

static void print_summary(Session& session, const std::string& uid_text, const DumpCounts& counts, double ms) {
    if (session.json) {
        fprintf(session.out,
                "{\"command\":\"DUMP\",\"uid\":\"%s\",\"sectors\":%d,\"skipped\":%d,\"blocks_read\":%d,"
                "\"refused\":%d,\"blocks_skipped\":%d,\"refusals\":%s,\"ms\":%.3f}\n",
                uid_text.c_str(), counts.sectors, counts.sectors_skipped, counts.blocks_read, (int)counts.refusals.size(),
                counts.blocks_skipped, refusals_json(counts.refusals).c_str(), ms);
    } else {
        fprintf(session.out, "DUMP  %d sectors, %d read, %d skipped; %d blocks: %d read, %d refused, %d skipped; %.3f s\n",
                counts.sectors, counts.sectors - counts.sectors_skipped, counts.sectors_skipped,
                4 * counts.sectors, counts.blocks_read, (int)counts.refusals.size(), counts.blocks_skipped, ms / 1000);
        for (const Refusal& r : counts.refusals)
            fprintf(session.out, "DUMP  block %02d %s\n", r.block, refusal_text(r).c_str());
    }
    fflush(session.out);
}

int run_dump(Session& session, const DumpOptions& options) {
    const double start = link_clock_ms();
    uint8_t uid[4];
    int outcome = activate(session, false, nullptr, uid);
    if (outcome != EXIT_ALL_OK) {
        fprintf(session.out, session.json ? "{\"command\":\"DUMP\",\"error\":\"no card\"}\n"
                                          : "DUMP  no MIFARE Classic card answered\n");
        fflush(session.out);
        return outcome;
    }
    const std::string uid_text = hex_bytes(uid, 4);
    const std::string uid_field = format_four_bytes(uid).text;
    if (!session.json) fprintf(session.out, "DUMP  card UID %s\n", uid_text.c_str());
    fflush(session.out);
    DumpCounts counts;
    bool lost = false;  // the card left its session: wake and select it before the next authentication
    for (int sector = 0; sector < options.sectors && !interrupt_asked(); ++sector) {
        ++counts.sectors;
        const int first = sector * BLOCKS_PER_SECTOR;
        if (lost) {
            const int again = wake_again(session, uid);
            if (again != EXIT_ALL_OK) return again;
            lost = false;
        }
        Step step = authenticate(session, first, options, uid_field);
        if (ends_dump(step.outcome)) return step.outcome;
        if (step.outcome != EXIT_ALL_OK) {
            ++counts.sectors_skipped;
            counts.blocks_skipped += BLOCKS_PER_SECTOR;
            outcome = worse(outcome, EXIT_STATUS);
            lost = true;
            if (session.json)
                fprintf(session.out,
                        "{\"command\":\"DUMP\",\"sector\":%d,\"status\":%d,\"error\":\"authentication failed\"}\n",
                        sector, step.answer.status);
            else
                fprintf(session.out, "sector %2d  authentication failed (status %02X), skipped\n",
                        sector, step.answer.status);
            fflush(session.out);
            continue;
        }
        SectorRead read;
        for (int i = 0; i < BLOCKS_PER_SECTOR; ++i) {
            if (lost) {
                const int again = wake_again(session, uid);
                if (again != EXIT_ALL_OK) return again;
                lost = false;
                Step auth = authenticate(session, first, options, uid_field);
                if (ends_dump(auth.outcome)) return auth.outcome;
                if (auth.outcome != EXIT_ALL_OK) {
                    // The rest of the sector cannot be read in this session.
                    lost = true;
                    outcome = worse(outcome, EXIT_STATUS);
                    char why[64];
                    snprintf(why, sizeof why, "skipped: authentication failed again (status %02X)",
                             auth.answer.status);
                    for (int k = i; k < BLOCKS_PER_SECTOR; ++k) {
                        BlockRead skipped{first + k, "", -1, why};
                        read.blocks.push_back(skipped);
                        ++counts.blocks_skipped;
                    }
                    break;
                }
            }
            const std::string read_field = format_hex_byte((uint8_t)(first + i)).text;
            CommandData command = mf_read_data(read_field.c_str());
            Step r = send(session, CMD_MF_READ, &command);
            if (ends_dump(r.outcome)) return r.outcome;
            const std::vector<uint8_t>& data = r.answer.data;
            if (r.outcome == EXIT_ALL_OK) {
                const std::string hex = hex_bytes(data.data(), data.size());
                if (i == 3 && data.size() == 16) {
                    memcpy(read.trailer, data.data(), 16);
                    read.trailer_read = true;
                }
                ++counts.blocks_read;
                read.blocks.push_back(BlockRead{first + i, hex, -1, ""});
            } else {
                // The card ended its session at the refusal.
                outcome = worse(outcome, EXIT_STATUS);
                lost = true;
                read.blocks.push_back(BlockRead{first + i, "", (int)read.refused.size(), ""});
                read.refused.push_back(Refusal{first + i, r.answer.status, ""});
            }
        }
        // The rules of the refused blocks come from the trailer, read last.
        for (Refusal& r : read.refused)
            if (read.trailer_read && !mifare_access_words(read.trailer, r.block % 4, &r.rule)) r.rule = "";
        std::string lines, blocks_json;
        for (const BlockRead& b : read.blocks) {
            char head[16];
            snprintf(head, sizeof head, "  %02d  ", b.block);
            lines += head + (b.refusal >= 0 ? refusal_text(read.refused[(size_t)b.refusal])
                             : b.hex.empty() ? b.why : b.hex) + "\n";
            blocks_json += (blocks_json.empty() ? "" : ",") + (b.hex.empty() ? std::string("null") : "\"" + b.hex + "\"");
        }
        counts.refusals.insert(counts.refusals.end(), read.refused.begin(), read.refused.end());
        const std::string access = read.trailer_read ? access_lines(read.trailer) : "";
        if (session.json) {
            fprintf(session.out,
                    "{\"command\":\"DUMP\",\"sector\":%d,\"status\":0,\"blocks\":[%s],\"access\":%s,"
                    "\"refusals\":%s}\n",
                    sector, blocks_json.c_str(), json_string(access).c_str(), refusals_json(read.refused).c_str());
        } else {
            fprintf(session.out, "sector %2d\n%s", sector, lines.c_str());
            if (read.trailer_read) fprintf(session.out, "      %s\n", access.c_str());
        }
        fflush(session.out);
    }
    print_summary(session, uid_text, counts, link_clock_ms() - start);
    return outcome;
}
