#include "classic/dump_file.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "classic/access_bits.h"

using nlohmann::ordered_json;

ClassicDumpFormat classic_dump_format_of(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return DUMP_FORMAT_NONE;
    std::string ext;
    for (char c : path.substr(dot + 1)) ext += (char)tolower((unsigned char)c);
    if (ext == "mfd" || ext == "bin") return DUMP_FORMAT_MFD;
    if (ext == "eml") return DUMP_FORMAT_EML;
    if (ext == "json") return DUMP_FORMAT_JSON;
    return DUMP_FORMAT_NONE;
}

bool classic_dump_uid(const ClassicDump& dump, std::vector<uint8_t>* uid) {
    if (!dump.uid.empty()) {
        *uid = dump.uid;
        return true;
    }
    if (dump.blocks.empty()) return false;
    const ClassicBlock& b = dump.blocks[0];
    if ((uint8_t)(b[0] ^ b[1] ^ b[2] ^ b[3]) != b[4]) return false;
    uid->assign(b.begin(), b.begin() + 4);
    return true;
}

static bool fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

static std::string sizes_text() {
    std::string text;
    for (ClassicSize s : {CLASSIC_MINI, CLASSIC_1K, CLASSIC_2K, CLASSIC_4K}) {
        const ClassicLayout& l = classic_layout(s);
        text += (text.empty() ? "" : ", ") + std::to_string(l.blocks) + " (" + l.name + ")";
    }
    return text;
}

static bool set_layout(int blocks, ClassicDump* dump, std::string* error) {
    dump->layout = classic_layout_by_blocks(blocks);
    if (!dump->layout)
        return fail(error, std::to_string(blocks) + " blocks: no MIFARE Classic layout has that many (" +
                               sizes_text() + ")");
    return true;
}

bool classic_read_mfd(const std::string& bytes, ClassicDump* dump, std::string* error) {
    *dump = ClassicDump{};
    if (bytes.size() % CLASSIC_BLOCK_SIZE != 0)
        return fail(error, std::to_string(bytes.size()) + " bytes: not whole blocks of 16");
    if (!set_layout((int)(bytes.size() / CLASSIC_BLOCK_SIZE), dump, error)) return false;
    dump->blocks.resize(dump->layout->blocks);
    for (size_t i = 0; i < bytes.size(); ++i) dump->blocks[i / 16][i % 16] = (uint8_t)bytes[i];
    return true;
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = (char)tolower((unsigned char)c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Exactly count bytes of hex digits, no other characters.
static bool hex_exact(const std::string& text, size_t count, uint8_t* out) {
    if (text.size() != 2 * count) return false;
    for (size_t i = 0; i < count; ++i) {
        const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = (uint8_t)(hi << 4 | lo);
    }
    return true;
}

bool classic_read_eml(const std::string& text, ClassicDump* dump, std::string* error) {
    *dump = ClassicDump{};
    std::vector<ClassicBlock> blocks;
    size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line;
        for (size_t i = at; i < end; ++i)
            if (!isspace((unsigned char)text[i])) line += text[i];
        at = end + 1;
        if (line.empty()) continue;
        if (blocks.size() >= CLASSIC_MAX_BLOCKS)
            return fail(error, "line " + std::to_string(number) + ": more than " +
                                   std::to_string((int)CLASSIC_MAX_BLOCKS) + " blocks");
        ClassicBlock block;
        if (!hex_exact(line, CLASSIC_BLOCK_SIZE, block.data()))
            return fail(error, "line " + std::to_string(number) + ": '" + line.substr(0, 40) +
                                   "' is not a block (32 hex digits)");
        blocks.push_back(block);
    }
    if (!set_layout((int)blocks.size(), dump, error)) return false;
    dump->blocks = blocks;
    return true;
}

// A member that must be a string of exactly count hex bytes.
static bool json_hex(const ordered_json& object, const char* name, const std::string& path, size_t count,
                     uint8_t* out, std::string* error) {
    const ordered_json& value = object[name];
    if (!value.is_string()) return fail(error, path + "." + name + ": expected a string of hex digits");
    std::string digits;
    for (char c : value.get<std::string>())
        if (c != ' ') digits += c;
    if (!hex_exact(digits, count, out))
        return fail(error, path + "." + name + ": expected " + std::to_string(count) + " bytes in hex");
    return true;
}

bool classic_read_json(const std::string& text, ClassicDump* dump, std::string* error) {
    *dump = ClassicDump{};
    ordered_json doc;
    try {
        doc = ordered_json::parse(text);
    } catch (const ordered_json::exception& e) {
        return fail(error, std::string("not valid JSON: ") + e.what());
    }
    if (!doc.is_object()) return fail(error, "expected an object");
    if (doc.contains("Card")) {
        const ordered_json& card = doc["Card"];
        if (!card.is_object()) return fail(error, "Card: expected an object");
        if (card.contains("UID")) {
            if (!card["UID"].is_string()) return fail(error, "Card.UID: expected a string of hex digits");
            const std::string uid = card["UID"].get<std::string>();
            const size_t n = uid.size() / 2;
            if (n != 4 && n != 7 && n != 10) return fail(error, "Card.UID: expected 4, 7 or 10 bytes in hex");
            dump->uid.resize(n);
            if (!json_hex(card, "UID", "Card", n, dump->uid.data(), error)) return false;
        }
        if (card.contains("ATQA")) {
            if (!json_hex(card, "ATQA", "Card", 2, dump->atqa, error)) return false;
            dump->has_atqa = true;
        }
        if (card.contains("SAK")) {
            if (!json_hex(card, "SAK", "Card", 1, &dump->sak, error)) return false;
            dump->has_sak = true;
        }
    }
    if (!doc.contains("blocks") || !doc["blocks"].is_object())
        return fail(error, "blocks: expected an object of blocks by number");
    const ordered_json& blocks = doc["blocks"];
    const int count = (int)blocks.size();
    if (!set_layout(count, dump, error)) return false;
    // The SAK, where it names a layout, must agree with the blocks given.
    if (dump->has_sak) {
        const ClassicLayout* by_sak = classic_layout_by_sak(dump->sak);
        if (by_sak && by_sak != dump->layout)
            return fail(error, "Card.SAK " + std::string(1, "0123456789ABCDEF"[dump->sak >> 4]) +
                                   "0123456789ABCDEF"[dump->sak & 15] + " names a " + by_sak->name + " card, but " +
                                   std::to_string(count) + " blocks are given");
    }
    dump->blocks.resize(count);
    std::vector<bool> given(count, false);
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        const std::string& key = it.key();
        char* end = nullptr;
        const long n = strtol(key.c_str(), &end, 10);
        if (key.empty() || *end || !isdigit((unsigned char)key[0]) || n < 0 || n >= count)
            return fail(error, "blocks." + key + ": no such block (0 to " + std::to_string(count - 1) + ")");
        if (given[n]) return fail(error, "blocks." + key + ": given twice");
        given[n] = true;
        if (!json_hex(blocks, key.c_str(), "blocks", CLASSIC_BLOCK_SIZE, dump->blocks[n].data(), error)) return false;
    }
    if (doc.contains("SectorKeys")) {
        const ordered_json& keys = doc["SectorKeys"];
        if (!keys.is_object()) return fail(error, "SectorKeys: expected an object of sectors by number");
        dump->keys.resize(dump->layout->sectors);
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            const std::string& key = it.key();
            const std::string path = "SectorKeys." + key;
            char* end = nullptr;
            const long n = strtol(key.c_str(), &end, 10);
            if (key.empty() || *end || !isdigit((unsigned char)key[0]) || n < 0 || n >= dump->layout->sectors)
                return fail(error, path + ": no such sector (0 to " + std::to_string(dump->layout->sectors - 1) + ")");
            if (!it.value().is_object()) return fail(error, path + ": expected an object");
            ClassicSectorKeys& k = dump->keys[n];
            if (it.value().contains("KeyA")) {
                if (!json_hex(it.value(), "KeyA", path, CLASSIC_KEY_SIZE, k.a.data(), error)) return false;
                k.has_a = true;
            }
            if (it.value().contains("KeyB")) {
                if (!json_hex(it.value(), "KeyB", path, CLASSIC_KEY_SIZE, k.b.data(), error)) return false;
                k.has_b = true;
            }
        }
    }
    return true;
}

bool classic_read_dump(ClassicDumpFormat format, const std::string& content, ClassicDump* dump,
                       std::string* error) {
    switch (format) {
    case DUMP_FORMAT_MFD: return classic_read_mfd(content, dump, error);
    case DUMP_FORMAT_EML: return classic_read_eml(content, dump, error);
    case DUMP_FORMAT_JSON: return classic_read_json(content, dump, error);
    case DUMP_FORMAT_NONE: break;
    }
    return fail(error, "not a dump file name (.mfd, .bin, .eml or .json)");
}

std::string classic_write_mfd(const ClassicDump& dump) {
    std::string bytes;
    for (const ClassicBlock& b : dump.blocks) bytes.append((const char*)b.data(), b.size());
    return bytes;
}

static std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += digits[p[i] >> 4];
        text += digits[p[i] & 15];
    }
    return text;
}

std::string classic_write_eml(const ClassicDump& dump) {
    std::string text;
    for (const ClassicBlock& b : dump.blocks) text += hex(b.data(), b.size()) + "\n";
    return text;
}

std::string classic_write_json(const ClassicDump& dump) {
    ordered_json doc;
    doc["Created"] = "vmr410";
    doc["FileType"] = "mfcard";
    ordered_json card = ordered_json::object();
    std::vector<uint8_t> uid;
    if (classic_dump_uid(dump, &uid)) card["UID"] = hex(uid.data(), uid.size());
    if (dump.has_atqa) card["ATQA"] = hex(dump.atqa, 2);
    if (dump.has_sak) card["SAK"] = hex(&dump.sak, 1);
    doc["Card"] = card;
    ordered_json blocks = ordered_json::object();
    for (size_t i = 0; i < dump.blocks.size(); ++i) blocks[std::to_string(i)] = hex(dump.blocks[i].data(), 16);
    doc["blocks"] = blocks;
    ordered_json keys = ordered_json::object();
    const int sectors = dump.layout ? dump.layout->sectors : 0;
    for (int s = 0; s < sectors; ++s) {
        const int trailer = classic_trailer_block(s);
        if (trailer >= (int)dump.blocks.size()) break;
        const uint8_t* t = dump.blocks[trailer].data();
        ordered_json sector;
        const ClassicSectorKeys* k = s < (int)dump.keys.size() ? &dump.keys[s] : nullptr;
        sector["KeyA"] = hex(k && k->has_a ? k->a.data() : t, 6);
        sector["KeyB"] = hex(k && k->has_b ? k->b.data() : t + 10, 6);
        sector["AccessConditions"] = hex(t + 6, 4);
        ordered_json words = ordered_json::object();
        if (classic_access_valid(t + 6)) {
            for (int g = 0; g < 3; ++g)
                words["block" + std::to_string(g)] = classic_data_access_words(classic_access_condition(t + 6, g));
            words["block3"] = classic_trailer_access_words(classic_access_condition(t + 6, 3));
        }
        words["UserData"] = hex(t + 9, 1);
        sector["AccessConditionsText"] = words;
        keys[std::to_string(s)] = sector;
    }
    doc["SectorKeys"] = keys;
    return doc.dump(2) + "\n";
}

std::string classic_write_dump(ClassicDumpFormat format, const ClassicDump& dump) {
    switch (format) {
    case DUMP_FORMAT_MFD: return classic_write_mfd(dump);
    case DUMP_FORMAT_EML: return classic_write_eml(dump);
    case DUMP_FORMAT_JSON: return classic_write_json(dump);
    case DUMP_FORMAT_NONE: break;
    }
    return "";
}
