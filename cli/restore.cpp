// A dump file written back to the card in the field: only onto a card of the file's layout
// and UID (unless forced), data blocks by default, trailers on request and by the trailer
// rule; each sector opened with the key its trailer in the file holds or one of a list,
// each block read back and compared.
#include <cstring>
#include <set>
#include <string>

#include "classic/access_bits.h"
#include "cli/card_steps.h"
#include "cli/restore_plan.h"
#include "cli/session.h"
#include "hextext/hex_text.h"
#include "host/escape.h"
#include "host/interrupt.h"

namespace {

struct RestoreCounts {
    int written = 0, skipped = 0, refused = 0, differ = 0;
};

void say(Session& session, const std::string& text, const std::string& json) {
    fprintf(session.out, "%s\n", session.json ? json.c_str() : text.c_str());
    fflush(session.out);
}

std::string block_json(int block, const char* what, const std::string& why) {
    return "{\"command\":\"RESTORE\",\"block\":" + std::to_string(block) + ",\"result\":\"" + what +
           "\",\"why\":" + json_string(why) + "}";
}

// The candidates for a sector: the key A the file's trailer (or its JSON keys) holds, then
// the given ones, each once.
std::vector<ClassicKey> sector_keys(const ClassicDump& dump, int sector, const std::vector<ClassicKey>& given) {
    std::vector<ClassicKey> keys;
    std::set<ClassicKey> seen;
    auto add = [&](const ClassicKey& k) {
        if (seen.insert(k).second) keys.push_back(k);
    };
    if (sector < (int)dump.keys.size() && dump.keys[sector].has_a) add(dump.keys[sector].a);
    ClassicKey in_trailer;
    memcpy(in_trailer.data(), dump.blocks[classic_trailer_block(sector)].data(), CLASSIC_KEY_SIZE);
    add(in_trailer);
    for (const ClassicKey& k : given) add(k);
    return keys;
}

// What a read of a trailer written with `wrote` shows key A: key A never, the access bits
// always, key B where the new bits let key A read it.
bool trailer_matches(const uint8_t wrote[16], const uint8_t read[16]) {
    if (memcmp(wrote + 6, read + 6, 4) != 0) return false;
    const int condition = classic_access_condition(wrote + 6, 3);
    const bool key_b_readable = condition == 0 || condition == 1 || condition == 2;
    return !key_b_readable || memcmp(wrote + 10, read + 10, CLASSIC_KEY_SIZE) == 0;
}

}  // namespace

int run_restore(Session& session, const RestoreOptions& options) {
    ClassicDump dump;
    std::string error;
    if (!load_dump_file(options.file, &dump, &error)) {
        fprintf(session.err, "vmr410: restore: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    std::vector<ClassicKey> given;
    if (!options.keys_file.empty()) {
        if (!load_key_list(options.keys_file, &given, &error)) {
            fprintf(session.err, "vmr410: restore: %s\n", error.c_str());
            return EXIT_USAGE;
        }
    }
    if (options.key_given) {
        ClassicKey key;
        if (key_from_field(options.key, &key)) given.push_back(key);
    }
    CardSeen card;
    int outcome = card_activate(session, false, &card);
    if (outcome != EXIT_ALL_OK) {
        say(session, "RESTORE  no MIFARE Classic card answered", "{\"command\":\"RESTORE\",\"error\":\"no card\"}");
        return outcome;
    }
    const ClassicLayout* layout = classic_layout_by_sak(card.sak);
    char sak[3];
    snprintf(sak, sizeof sak, "%02X", card.sak);
    if (!layout) {
        say(session, std::string("RESTORE  SAK ") + sak + " is no MIFARE Classic card",
            std::string("{\"command\":\"RESTORE\",\"error\":\"SAK ") + sak + " is no MIFARE Classic card\"}");
        return EXIT_STATUS;
    }
    const std::string card_uid = hex_bytes(card.uid, 4);
    if (layout != dump.layout && !options.force) {
        const std::string why = options.file + " holds a MIFARE Classic " + dump.layout->name + " (" +
                                std::to_string(dump.layout->blocks) + " blocks); the card " + card_uid + " is a " +
                                layout->name + " (SAK " + sak + ", " + std::to_string(layout->blocks) + " blocks)";
        say(session, "RESTORE  refused: " + why + "; --force writes what fits",
            "{\"command\":\"RESTORE\",\"error\":" + json_string(why) + "}");
        return EXIT_STATUS;
    }
    std::vector<uint8_t> file_uid;
    const bool has_uid = classic_dump_uid(dump, &file_uid);
    if (!options.force && (!has_uid || file_uid != std::vector<uint8_t>(card.uid, card.uid + 4))) {
        const std::string why = has_uid ? options.file + " is of the card " + hex_bytes(file_uid.data(), file_uid.size()) +
                                              ", not of this card " + card_uid
                                        : options.file + " does not say its card's UID (block 0's BCC does not check)";
        say(session, "RESTORE  refused: " + why + "; --force writes it anyway",
            "{\"command\":\"RESTORE\",\"error\":" + json_string(why) + "}");
        return EXIT_STATUS;
    }
    if (!session.json)
        say(session, "RESTORE  card UID " + card_uid + ", MIFARE Classic " + layout->name + ", from " + options.file, "");
    const int blocks = std::min(layout->blocks, dump.layout->blocks);
    const std::vector<BlockPlan> plan = plan_restore(dump, blocks, options.trailers, options.force);
    RestoreCounts counts;
    size_t at = 0;
    while (at < plan.size() && !interrupt_asked()) {
        const int sector = classic_sector_of(plan[at].block);
        size_t end = at;
        bool any = false;
        while (end < plan.size() && classic_sector_of(plan[end].block) == sector) any |= plan[end++].kind == PLAN_WRITE;
        for (size_t i = at; i < end; ++i) {
            if (plan[i].kind == PLAN_SKIP) ++counts.skipped;
            if (plan[i].kind != PLAN_REFUSE) continue;
            ++counts.refused;
            say(session, "RESTORE  block " + std::to_string(plan[i].block) + " refused: " + plan[i].why + " (--force writes it)",
                block_json(plan[i].block, "refused", plan[i].why));
        }
        if (!any) {
            at = end;
            continue;
        }
        const std::vector<ClassicKey> keys = sector_keys(dump, sector, given);
        KeySearch search = find_sector_key(session, card, sector, keys, "RESTORE");
        if (search.outcome != EXIT_ALL_OK) return search.outcome;
        if (search.found < 0) {
            const std::string why = "no key opens sector " + std::to_string(sector) + " (the file's key A, then --keys/--key)";
            for (size_t i = at; i < end; ++i)
                if (plan[i].kind == PLAN_WRITE) ++counts.refused;
            say(session, "RESTORE  sector " + std::to_string(sector) + " not written: " + why,
                "{\"command\":\"RESTORE\",\"sector\":" + std::to_string(sector) + ",\"error\":" + json_string(why) + "}");
            at = end;
            continue;
        }
        const ClassicKey key = keys[(size_t)search.found];
        for (size_t i = at; i < end; ++i) {
            if (plan[i].kind != PLAN_WRITE) continue;
            const int block = plan[i].block;
            if (card.lost) {
                const int again = card_wake_again(session, "RESTORE", &card);
                if (again != EXIT_ALL_OK) return again;
                Step auth = card_authenticate(session, card, classic_first_block(sector), key);
                if (ends_card_run(auth.outcome)) return auth.outcome;
                if (auth.outcome != EXIT_ALL_OK) {
                    card.lost = true;
                    ++counts.refused;
                    say(session, "RESTORE  block " + std::to_string(block) + " not written: the key no longer opens its sector",
                        block_json(block, "refused", "the key no longer opens its sector"));
                    continue;
                }
            }
            const uint8_t* wanted = dump.blocks[block].data();
            const std::string block_field = format_hex_byte((uint8_t)block).text;
            const std::string data_field = format_byte_list(wanted, CLASSIC_BLOCK_SIZE).text;
            CommandData write = mf_write_data(block_field.c_str(), data_field.c_str());
            Step w = card_step(session, CMD_MF_WRITE, &write);
            if (ends_card_run(w.outcome)) return w.outcome;
            char status[40];
            snprintf(status, sizeof status, "the card refused it (status %02X)", w.answer.status);
            if (w.outcome != EXIT_ALL_OK) {
                card.lost = true;
                ++counts.refused;
                say(session, "RESTORE  block " + std::to_string(block) + " not written: " + status,
                    block_json(block, "refused", status));
                continue;
            }
            CommandData read = mf_read_data(block_field.c_str());
            Step r = card_step(session, CMD_MF_READ, &read);
            if (ends_card_run(r.outcome)) return r.outcome;
            const bool trailer = classic_is_trailer(block);
            const bool same = r.outcome == EXIT_ALL_OK &&
                              (trailer ? trailer_matches(wanted, r.answer.data.data())
                                       : memcmp(wanted, r.answer.data.data(), CLASSIC_BLOCK_SIZE) == 0);
            if (r.outcome != EXIT_ALL_OK && !r.short_answer) card.lost = true;
            if (same) {
                ++counts.written;
                continue;
            }
            ++counts.differ;
            const std::string got = r.outcome == EXIT_ALL_OK ? "reads back " + hex_bytes(r.answer.data.data(), 16)
                                    : r.short_answer        ? std::string("the read back was too short")
                                                            : std::string("the read back was refused");
            say(session, "RESTORE  block " + std::to_string(block) + " differs: wrote " + hex_bytes(wanted, 16) + ", " + got,
                block_json(block, "differs", got));
        }
        at = end;
    }
    if (session.json)
        say(session, "", "{\"command\":\"RESTORE\",\"written\":" + std::to_string(counts.written) + ",\"skipped\":" +
                             std::to_string(counts.skipped) + ",\"refused\":" + std::to_string(counts.refused) +
                             ",\"differ\":" + std::to_string(counts.differ) + "}");
    else
        say(session, "RESTORE  " + std::to_string(counts.written) + " blocks written and read back, " +
                         std::to_string(counts.skipped) + " skipped, " + std::to_string(counts.refused) + " refused, " +
                         std::to_string(counts.differ) + " differ", "");
    return counts.refused || counts.differ ? EXIT_STATUS : EXIT_ALL_OK;
}
