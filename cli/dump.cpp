// A MIFARE Classic card of any size, sector by sector as its SAK's layout has them: each
// sector opened with key A (the one key, or the first of a list that opens it) and its
// blocks read; a sector no key opens is marked and skipped, a block its access bits refuse
// is marked with the rule, and the card, which left its session at the refusal, is woken,
// selected and authenticated again to read on. With --out the memory goes into a dump
// file. The keys command searches a list for each sector's key without reading.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "classic/access_bits.h"
#include "classic/value_block.h"
#include "cli/card_steps.h"
#include "cli/session.h"
#include "frames/answer_decode.h"
#include "hextext/hex_text.h"
#include "host/escape.h"
#include "host/files.h"
#include "host/interrupt.h"

namespace {

std::string access_lines(const uint8_t trailer[16], int blocks_in_sector) {
    std::string words[4];
    for (int i = 0; i < 4; ++i)
        if (!mifare_access_words(trailer, i, &words[i]))
            return "access bits " + hex_bytes(trailer + 6, 3) + " do not check";
    const char* const group_names[2][3] = {{"block 0", "block 1", "block 2"}, {"blocks 0-4", "blocks 5-9", "blocks 10-14"}};
    const int big = blocks_in_sector == 16;
    std::string text;
    if (words[0] == words[1] && words[1] == words[2])
        text = std::string(big ? "blocks 0-14: " : "blocks 0-2: ") + words[0];
    else
        for (int g = 0; g < 3; ++g) text += std::string(g ? "; " : "") + group_names[big][g] + ": " + words[g];
    return text + "; trailer: " + words[3];
}

struct Refusal {
    int block;
    uint8_t status;
    std::string rule;  // the access condition that refused it, "" when the trailer did not say
};

struct DumpCounts {
    int sectors = 0, sectors_skipped = 0, blocks = 0;
    int blocks_read = 0, blocks_skipped = 0;
    std::vector<Refusal> refusals;  // one a refused block
};

// One block of a sector: its bytes, or the refusal, or why it was not read.
struct BlockRead {
    int block;
    std::string hex;    // "" when not read
    int refusal = -1;   // its entry in the sector's refusals
    std::string why;    // not read: why
    bool value = false; // in the value block format
    ClassicValue decoded{};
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

// "5, 9-11": the blocks of a sorted list, runs joined.
std::string block_ranges(const std::vector<int>& blocks) {
    std::string text;
    for (size_t i = 0; i < blocks.size();) {
        size_t j = i;
        while (j + 1 < blocks.size() && blocks[j + 1] == blocks[j] + 1) ++j;
        text += (text.empty() ? "" : ", ") + std::to_string(blocks[i]) + (j > i ? "-" + std::to_string(blocks[j]) : "");
        i = j + 1;
    }
    return text;
}

void print_summary(Session& session, const std::string& uid_text, const DumpCounts& counts, double ms) {
    if (session.json) {
        fprintf(session.out,
                "{\"command\":\"DUMP\",\"uid\":\"%s\",\"sectors\":%d,\"skipped\":%d,\"blocks_read\":%d,"
                "\"refused\":%d,\"blocks_skipped\":%d,\"refusals\":%s,\"ms\":%.3f}\n",
                uid_text.c_str(), counts.sectors, counts.sectors_skipped, counts.blocks_read, (int)counts.refusals.size(),
                counts.blocks_skipped, refusals_json(counts.refusals).c_str(), ms);
    } else {
        fprintf(session.out, "DUMP  %d sectors, %d read, %d skipped; %d blocks: %d read, %d refused, %d skipped; %.3f s\n",
                counts.sectors, counts.sectors - counts.sectors_skipped, counts.sectors_skipped, counts.blocks,
                counts.blocks_read, (int)counts.refusals.size(), counts.blocks_skipped, ms / 1000);
        for (const Refusal& r : counts.refusals)
            fprintf(session.out, "DUMP  block %02d %s\n", r.block, refusal_text(r).c_str());
    }
    fflush(session.out);
}

// The card's layout, or nullptr with the reason printed.
const ClassicLayout* layout_of(Session& session, const char* command, const CardSeen& card) {
    const ClassicLayout* layout = classic_layout_by_sak(card.sak);
    if (layout) return layout;
    if (session.json)
        fprintf(session.out, "{\"command\":\"%s\",\"error\":\"SAK %02X is no MIFARE Classic card\"}\n", command, card.sak);
    else
        fprintf(session.out, "%s  SAK %02X (%s) is no MIFARE Classic card\n", command, card.sak, sak_kind(card.sak));
    fflush(session.out);
    return nullptr;
}

// The keys a run tries: the list's, or the one key.
bool keys_to_try(Session& session, const std::string& keys_file, const std::string& key_text,
              std::vector<ClassicKey>* keys) {
    std::string error;
    if (!keys_file.empty()) {
        if (load_key_list(keys_file, keys, &error)) return true;
        fprintf(session.err, "vmr410: %s\n", error.c_str());
        return false;
    }
    keys->resize(1);
    return key_from_field(key_text, &(*keys)[0]);
}

// A terminal's progress line for a key search, on standard error, overwritten in place.
struct Progress {
    Session* session;
    int sectors;
};
void show_progress(void* context, int sector, size_t key, size_t keys) {
    Progress& p = *(Progress*)context;
    if (key % 16 != 0 && key + 1 != keys) return;  // a line per try would cost more than the try
    fprintf(p.session->err, "\rsector %d of %d: key %zu of %zu   ", sector + 1, p.sectors, key + 1, keys);
    fflush(p.session->err);
}
void end_progress(Session& session) {
    fprintf(session.err, "\r%60s\r", "");
    fflush(session.err);
}

bool no_card(Session& session, const char* command, int outcome) {
    if (outcome == EXIT_ALL_OK) return false;
    if (session.json)
        fprintf(session.out, "{\"command\":\"%s\",\"error\":\"no card\"}\n", command);
    else
        fprintf(session.out, "%s  no MIFARE Classic card answered\n", command);
    fflush(session.out);
    return true;
}

bool path_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The output file of --out, opened before anything is sent: refused when it exists and
// --force is not given, or is no regular file.
bool open_dump_output(Session& session, const DumpOptions& options, OutputFile* out) {
    if (options.out.empty()) return true;
    std::string why;
    if (!options.force && path_exists(options.out)) {
        fprintf(session.err, "vmr410: dump: %s exists; --force overwrites it\n", options.out.c_str());
        return false;
    }
    if (!output_open(*out, options.out, &why)) {
        fprintf(session.err, "vmr410: dump: --out %s\n", why.c_str());
        return false;
    }
    return true;
}

}  // namespace

int run_dump(Session& session, const DumpOptions& options) {
    const double start = link_clock_ms();
    std::vector<ClassicKey> keys;
    if (!keys_to_try(session, options.keys_file, options.key, &keys)) return EXIT_USAGE;
    OutputFile file;
    if (!open_dump_output(session, options, &file)) return EXIT_USAGE;
    CardSeen card;
    int outcome = card_activate(session, false, &card);
    const ClassicLayout* layout = nullptr;
    if (no_card(session, "DUMP", outcome) || !(layout = layout_of(session, "DUMP", card))) {
        output_abandon(file);
        return outcome == EXIT_ALL_OK ? EXIT_STATUS : outcome;
    }
    const std::string uid_text = hex_bytes(card.uid, 4);
    if (!session.json) fprintf(session.out, "DUMP  card UID %s, MIFARE Classic %s: %d sectors, %d blocks\n",
                               uid_text.c_str(), layout->name, layout->sectors, layout->blocks);
    fflush(session.out);
    ClassicDump image;
    image.layout = layout;
    image.uid.assign(card.uid, card.uid + 4);
    image.has_atqa = image.has_sak = true;
    memcpy(image.atqa, card.atqa, 2);
    image.sak = card.sak;
    image.blocks.assign(layout->blocks, ClassicBlock{});
    image.keys.resize(layout->sectors);
    std::vector<bool> read_ok(layout->blocks, false);
    DumpCounts counts;
    Progress progress{&session, layout->sectors};
    const bool show = session.progress && keys.size() > 1;
    const int sectors = options.sectors > 0 && options.sectors < layout->sectors ? options.sectors : layout->sectors;
    auto finish = [&](int end) {
        if (show) end_progress(session);
        output_abandon(file);
        return end;
    };
    for (int sector = 0; sector < sectors && !interrupt_asked(); ++sector) {
        ++counts.sectors;
        const int first = classic_first_block(sector), count = classic_blocks_in_sector(sector);
        counts.blocks += count;
        KeySearch search = find_sector_key(session, card, sector, keys, "DUMP", show ? show_progress : nullptr, &progress);
        if (search.outcome != EXIT_ALL_OK) return finish(search.outcome);
        if (search.found < 0) {
            if (show) end_progress(session);
            ++counts.sectors_skipped;
            counts.blocks_skipped += count;
            outcome = worse(outcome, EXIT_STATUS);
            if (session.json)
                fprintf(session.out,
                        "{\"command\":\"DUMP\",\"sector\":%d,\"status\":%d,\"error\":\"authentication failed\"}\n",
                        sector, search.last_status);
            else if (keys.size() > 1)
                fprintf(session.out, "sector %2d  no key of the list opens it, skipped\n", sector);
            else
                fprintf(session.out, "sector %2d  authentication failed (status %02X), skipped\n", sector,
                        search.last_status);
            fflush(session.out);
            continue;
        }
        const ClassicKey& key = keys[(size_t)search.found];
        image.keys[sector].has_a = true;
        image.keys[sector].a = key;
        SectorRead read;
        for (int i = 0; i < count; ++i) {
            const int block = first + i;
            if (card.lost) {
                const int again = card_wake_again(session, "DUMP", &card);
                if (again != EXIT_ALL_OK) return finish(again);
                Step auth = card_authenticate(session, card, first, key);
                if (ends_card_run(auth.outcome)) return finish(auth.outcome);
                if (auth.outcome != EXIT_ALL_OK) {
                    // The rest of the sector cannot be read in this session.
                    card.lost = true;
                    outcome = worse(outcome, EXIT_STATUS);
                    char why[64];
                    snprintf(why, sizeof why, "skipped: authentication failed again (status %02X)", auth.answer.status);
                    for (int k = i; k < count; ++k) {
                        read.blocks.push_back(BlockRead{first + k, "", -1, why});
                        ++counts.blocks_skipped;
                    }
                    break;
                }
            }
            const std::string read_field = format_hex_byte((uint8_t)block).text;
            CommandData command = mf_read_data(read_field.c_str());
            Step r = card_step(session, CMD_MF_READ, &command);
            if (ends_card_run(r.outcome)) return finish(r.outcome);
            const std::vector<uint8_t>& data = r.answer.data;
            if (r.outcome == EXIT_ALL_OK) {
                BlockRead b{block, hex_bytes(data.data(), CLASSIC_BLOCK_SIZE), -1, "", false, {}};
                memcpy(image.blocks[block].data(), data.data(), CLASSIC_BLOCK_SIZE);
                read_ok[block] = true;
                if (i == count - 1) {
                    memcpy(read.trailer, data.data(), 16);
                    read.trailer_read = true;
                    // Key A reads as zeros: the key that opened the sector is its value.
                    memcpy(image.blocks[block].data(), key.data(), CLASSIC_KEY_SIZE);
                } else if (block != 0) {
                    b.value = classic_value_decode(data.data(), &b.decoded);
                }
                ++counts.blocks_read;
                read.blocks.push_back(b);
            } else if (r.short_answer) {
                // What came is not the block; the card is still in its session.
                outcome = worse(outcome, EXIT_STATUS);
                char why[80];
                snprintf(why, sizeof why, "not read: answer too short (%zu bytes of 16)", data.size());
                read.blocks.push_back(BlockRead{block, "", -1, why});
                ++counts.blocks_skipped;
            } else {
                // The card ended its session at the refusal.
                outcome = worse(outcome, EXIT_STATUS);
                card.lost = true;
                read.blocks.push_back(BlockRead{block, "", (int)read.refused.size(), ""});
                read.refused.push_back(Refusal{block, r.answer.status, ""});
            }
        }
        // The rules of the refused blocks come from the trailer, read last.
        for (Refusal& r : read.refused)
            if (!read.trailer_read || !mifare_access_words(read.trailer, classic_access_group(r.block), &r.rule))
                r.rule = "";
        std::string lines, blocks_json, values_json;
        for (const BlockRead& b : read.blocks) {
            char head[16];
            snprintf(head, sizeof head, "  %02d  ", b.block);
            std::string shown = b.refusal >= 0 ? refusal_text(read.refused[(size_t)b.refusal]) : b.hex.empty() ? b.why : b.hex;
            if (b.value) {
                char value[64];
                snprintf(value, sizeof value, "  value %d, address %02X", b.decoded.value, b.decoded.address);
                shown += value;
                values_json += (values_json.empty() ? "" : ",") + ("\"" + std::to_string(b.block) + "\":{\"value\":" +
                               std::to_string(b.decoded.value) + ",\"address\":" + std::to_string(b.decoded.address) + "}");
            }
            lines += head + shown + "\n";
            blocks_json += (blocks_json.empty() ? "" : ",") + (b.hex.empty() ? std::string("null") : "\"" + b.hex + "\"");
        }
        counts.refusals.insert(counts.refusals.end(), read.refused.begin(), read.refused.end());
        const std::string access = read.trailer_read ? access_lines(read.trailer, count) : "";
        if (session.json) {
            fprintf(session.out,
                    "{\"command\":\"DUMP\",\"sector\":%d,\"status\":0,\"key\":\"%s\",\"blocks\":[%s],\"access\":%s,"
                    "\"refusals\":%s%s%s%s}\n",
                    sector, hex_bytes(key.data(), 6).c_str(), blocks_json.c_str(), json_string(access).c_str(),
                    refusals_json(read.refused).c_str(), values_json.empty() ? "" : ",\"values\":{",
                    values_json.c_str(), values_json.empty() ? "" : "}");
        } else {
            if (keys.size() > 1)
                fprintf(session.out, "sector %2d  key %s\n%s", sector, hex_bytes(key.data(), 6).c_str(), lines.c_str());
            else
                fprintf(session.out, "sector %2d\n%s", sector, lines.c_str());
            if (read.trailer_read) fprintf(session.out, "      %s\n", access.c_str());
        }
        fflush(session.out);
    }
    if (show) end_progress(session);
    print_summary(session, uid_text, counts, link_clock_ms() - start);
    if (!options.out.empty()) {
        std::vector<int> unread;
        for (int b = 0; b < layout->blocks; ++b)
            if (!read_ok[b]) unread.push_back(b);
        if (!unread.empty())
            fprintf(session.err, "vmr410: dump: %zu block%s not read, written as zeros to %s: %s\n", unread.size(),
                    unread.size() == 1 ? "" : "s", options.out.c_str(), block_ranges(unread).c_str());
        output_write(file, classic_write_dump(classic_dump_format_of(options.out), image));
        if (output_close(file) != 0) {
            fprintf(session.err, "vmr410: %s\n", output_failure("--out", file).c_str());
            return worse(outcome, EXIT_OUTPUT);
        }
    }
    return outcome;
}

int run_keys(Session& session, const KeysOptions& options) {
    const double start = link_clock_ms();
    std::vector<ClassicKey> keys;
    std::string error;
    if (!load_key_list(options.keys_file, &keys, &error)) {
        fprintf(session.err, "vmr410: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    CardSeen card;
    int outcome = card_activate(session, false, &card);
    const ClassicLayout* layout = nullptr;
    if (no_card(session, "KEYS", outcome) || !(layout = layout_of(session, "KEYS", card)))
        return outcome == EXIT_ALL_OK ? EXIT_STATUS : outcome;
    const int sectors = options.sectors > 0 && options.sectors < layout->sectors ? options.sectors : layout->sectors;
    if (!session.json)
        fprintf(session.out, "KEYS  card UID %s, MIFARE Classic %s; %zu keys for %d sectors\n",
                hex_bytes(card.uid, 4).c_str(), layout->name, keys.size(), sectors);
    fflush(session.out);
    Progress progress{&session, sectors};
    int found = 0;
    size_t tried = 0;
    for (int sector = 0; sector < sectors && !interrupt_asked(); ++sector) {
        KeySearch search =
            find_sector_key(session, card, sector, keys, "KEYS", session.progress ? show_progress : nullptr, &progress);
        if (session.progress) end_progress(session);
        if (search.outcome != EXIT_ALL_OK) return search.outcome;
        tried += search.found >= 0 ? (size_t)search.found + 1 : keys.size();
        // The next sector's first try needs no wake: the card is in this sector's session.
        if (search.found >= 0) {
            ++found;
            const ClassicKey& key = keys[(size_t)search.found];
            if (session.json)
                fprintf(session.out, "{\"command\":\"KEYS\",\"sector\":%d,\"key\":\"%s\",\"index\":%d}\n", sector,
                        hex_bytes(key.data(), 6).c_str(), search.found + 1);
            else
                fprintf(session.out, "sector %2d  key A %s (key %d of the list)\n", sector,
                        hex_bytes(key.data(), 6).c_str(), search.found + 1);
        } else {
            outcome = worse(outcome, EXIT_STATUS);
            if (session.json)
                fprintf(session.out, "{\"command\":\"KEYS\",\"sector\":%d,\"key\":null}\n", sector);
            else
                fprintf(session.out, "sector %2d  no key of the list\n", sector);
        }
        fflush(session.out);
    }
    const double ms = link_clock_ms() - start;
    if (session.json)
        fprintf(session.out, "{\"command\":\"KEYS\",\"sectors\":%d,\"found\":%d,\"tried\":%zu,\"ms\":%.3f}\n", sectors,
                found, tried, ms);
    else
        fprintf(session.out, "KEYS  %d of %d sectors opened; %zu keys tried in %.3f s\n", found, sectors, tried, ms / 1000);
    fflush(session.out);
    return outcome;
}
