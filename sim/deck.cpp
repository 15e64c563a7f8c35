/*
 * Turns a deck's JSON text into Cards and refuses the deck at the first mistake, with a message
 * that names the field by its path. load_deck_file reads the text and works out the folder for
 * dump files; load_deck parses it, has KeyWatch look for repeated keys, then hands each card
 * object to load_type_a or load_type_b. A Type A card's memory comes from a mifare object or from
 * a dump, not both. The loaders share one Checker and fill the Card in an order that counts: the
 * default SAK depends on the ATS, and the memory layout on the SAK.
 */
#include "sim/deck.h"

#include <cstring>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "classic/dump_file.h"
#include "hextext/hex_text.h"
#include "inputs/bounded_read.h"
#include "sim/mifare.h"
#include "sim/words.h"

using nlohmann::json;

enum {
    DECK_FILE_MAX = 16 * 1024 * 1024,  // bytes; a deck file is read whole
    CASCADE_TAG = 0x88,  // ISO/IEC 14443-3: a UID byte 0 that says more UID follows
    DF_NAME_MAX = 16,  // ISO/IEC 7816-4
    ANSWER_DATA_MAX = 252,  // the most data bytes in an answer the tester takes
    // 250 bytes, enforced by load_applications. An ATS, in contrast, may use the full 252.
    FCI_MAX = ANSWER_DATA_MAX - 2,
};

// The checks share one error message; each returns false once it is set.
struct Checker {
    // Borrowed from load_deck's caller and written without a null test, so the caller must give a
    // string even if it has no use for the text.
    std::string* error;
    // The false result lets a check set the message and give up in one statement. The loaders pass
    // that false straight up, so no later check can replace the message.
    bool fail(const std::string& path, const std::string& what) {
        *error = path + ": " + what;
        return false;
    }
};

// Collects the digits first and pairs them afterwards, so spaces may stand anywhere: "A4 3B",
// "A43B" and "A 43 B" all give A4 3B. An odd number of digits is refused. Text without digits
// succeeds with no bytes, so a caller that needs at least one must test for that itself.
static bool parse_hex(const std::string& text, Bytes* out) {
    out->clear();
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        // isxdigit is undefined for a negative char, which a UTF-8 byte can be where char is
        // signed; hence the cast.
        if (!isxdigit((unsigned char)c)) return false;
        digits += c;
    }
    if (digits.size() % 2) return false;
    // stoi cannot throw here: each pair is two digits that passed isxdigit, so its value is 00 to
    // FF.
    for (size_t i = 0; i < digits.size(); i += 2)
        out->push_back((uint8_t)std::stoi(digits.substr(i, 2), nullptr, 16));
    return true;
}

// A hex string field of exactly `count` bytes (any count, up to max, when count is 0).
static bool hex_field(Checker& check, const json& value, const std::string& path, size_t count,
                      Bytes* out, size_t max = 0) {
    // The kind is tested before get, which throws on a value that is not a string; load_deck
    // catches exceptions only around the parse.
    if (!value.is_string()) return check.fail(path, "expected a string of hex bytes");
    if (!parse_hex(value.get<std::string>(), out))
        return check.fail(path, "'" + value.get<std::string>() + "' is not hex bytes");
    // A zero count or max switches its test off. A key passes count 6, an ats passes count 0 and
    // max 252, and an aid passes neither, because load_applications measures it together with
    // name.
    if (count && out->size() != count)
        return check.fail(path, "expected " + count_of(count, "byte", "bytes") + ", got " +
                                    std::to_string(out->size()));
    if (max && out->size() > max)
        return check.fail(path, "at most " + std::to_string(max) + " bytes");
    return true;
}

// The value must already be known to be an object, since key() throws on a list's iterator.
// Refusing unknown names turns a misspelt optional field into an error; otherwise its default
// would be used silently.
static bool only_fields(Checker& check, const json& object, const std::string& path,
                        const std::set<std::string>& allowed) {
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!allowed.count(it.key())) return check.fail(path + "." + it.key(), "unknown field");
    return true;
}

// A number key of an object ("4" in "blocks": {"4": ...}) from lowest to highest.
static bool number_key(Checker& check, const std::string& key, const std::string& path, int lowest,
                       int highest, const char* what, int* out) {
    char* end = nullptr;
    long n = strtol(key.c_str(), &end, 10);
    // The whole key must be the number: "4x" stops at the x and is refused. A number too large for
    // long comes back from strtol as the limit of long, which the range test refuses.
    if (key.empty() || *end != '\0' || n < lowest || n > highest)
        return check.fail(path, std::string("no such ") + what + " (" + std::to_string(lowest) +
                                    " to " + std::to_string(highest) + ")");
    *out = (int)n;
    return true;
}

// Adds the applications in the deck's order. The fci may be left out, and app.fci then stays
// empty.
static bool load_applications(Checker& check, const json& list, const std::string& path,
                              Card* card) {
    if (!list.is_array()) return check.fail(path, "expected a list");
    for (size_t i = 0; i < list.size(); ++i) {
        std::string at = path + "[" + std::to_string(i) + "]";
        const json& entry = list[i];
        if (!entry.is_object()) return check.fail(at, "expected an object");
        if (!only_fields(check, entry, at, {"name", "aid", "fci"})) return false;
        Application app;
        // The two are equal when both fields are present or both are missing, so this one test
        // refuses either case. After it, an entry without name is sure to have aid, which the
        // const lookup below needs.
        if (entry.contains("name") == entry.contains("aid"))
            return check.fail(at, "give either name (text) or aid (hex bytes)");
        if (entry.contains("name")) {
            if (!entry["name"].is_string()) return check.fail(at + ".name", "expected a string");
            std::string name = entry["name"].get<std::string>();
            app.name.assign(name.begin(), name.end());
        } else if (!hex_field(check, entry["aid"], at + ".aid", 0, &app.name)) {
            return false;
        }
        // One length test serves both spellings: "1PAY.SYS.DDF01" as text and its bytes in hex
        // both count 14.
        if (app.name.empty() || app.name.size() > DF_NAME_MAX)
            return check.fail(at + (entry.contains("name") ? ".name" : ".aid"),
                              "1 to " + std::to_string(DF_NAME_MAX) + " bytes");
        // Just the number of bytes is checked. Their content is kept as the deck gives it, even if
        // it is not well-formed.
        if (entry.contains("fci") && !hex_field(check, entry["fci"], at + ".fci", 0, &app.fci, FCI_MAX))
            return false;
        card->applications.push_back(app);
    }
    return true;
}

// The parts of a sector trailer that a deck can set: 6 + 4 + 6 bytes, which fill one 16-byte
// block. mf_set_trailer gets bare pointers to them, so all three must have their full length by
// then; load_mifare ensures it by starting from complete defaults.
struct TrailerParts {
    Bytes key_a, access, key_b;
};

// Overwrites the parts the object gives and leaves the others as they came in. That is how the
// defaults reach the card's values, and the card's values each sector. "sectors" and "blocks" are
// allowed because the mifare object itself is read through here; load_mifare refuses them inside a
// sector before it calls.
static bool load_trailer(Checker& check, const json& object, const std::string& path,
                         TrailerParts* parts) {
    if (!only_fields(check, object, path, {"key_a", "key_b", "access", "sectors", "blocks"}))
        return false;
    if (object.contains("key_a") && !hex_field(check, object["key_a"], path + ".key_a", 6, &parts->key_a))
        return false;
    if (object.contains("key_b") && !hex_field(check, object["key_b"], path + ".key_b", 6, &parts->key_b))
        return false;
    if (object.contains("access")) {
        if (!hex_field(check, object["access"], path + ".access", 4, &parts->access)) return false;
        // The length is checked first because mf_access_valid gets a pointer without a size.
        if (!mf_access_valid(parts->access.data()))
            return check.fail(path + ".access",
                              "access bits do not check (each is stored twice, once inverted)");
    }
    return true;
}

// The card's id, ATQA and SAK must be set before this call: the SAK picks the layout, and
// mf_manufacturer_block has nothing but the card to work from. Each sector first gets the
// card-wide trailer, then the sectors named in the deck get their own, then the data blocks are
// filled.
static bool load_mifare(Checker& check, const json& object, const std::string& path, Card* card) {
    if (!object.is_object()) return check.fail(path, "expected an object");
    // An empty mifare object is valid: it gives both keys as six FF bytes with the transport
    // access bits.
    TrailerParts all{Bytes(6, 0xFF), Bytes(MF_TRANSPORT_ACCESS, MF_TRANSPORT_ACCESS + 4), Bytes(6, 0xFF)};
    if (!load_trailer(check, object, path, &all)) return false;
    card->has_mifare = true;
    // The SAK says the card's size; one that names none (a deck's own choice) keeps a 1K.
    const ClassicLayout* by_sak = classic_layout_by_sak(card->sak);
    const ClassicLayout& layout = by_sak ? *by_sak : classic_layout(CLASSIC_1K);
    card->mf_size = layout.size;
    mf_manufacturer_block(*card);
    for (int sector = 0; sector < layout.sectors; ++sector)
        mf_set_trailer(*card, sector, all.key_a.data(), all.access.data(), all.key_b.data());
    if (object.contains("sectors")) {
        const json& sectors = object["sectors"];
        if (!sectors.is_object()) return check.fail(path + ".sectors", "expected an object");
        for (auto it = sectors.begin(); it != sectors.end(); ++it) {
            std::string at = path + ".sectors." + it.key();
            int sector = 0;
            if (!number_key(check, it.key(), at, 0, layout.sectors - 1, "sector", &sector)) return false;
            if (!it.value().is_object()) return check.fail(at, "expected an object");
            if (!only_fields(check, it.value(), at, {"key_a", "key_b", "access"})) return false;
            // A fresh copy for each sector, so one that gives just key_b keeps the card's key_a
            // and access, and its key_b does not carry over to the next sector.
            TrailerParts parts = all;
            if (!load_trailer(check, it.value(), at, &parts)) return false;
            mf_set_trailer(*card, sector, parts.key_a.data(), parts.access.data(), parts.key_b.data());
        }
    }
    if (object.contains("blocks")) {
        const json& blocks = object["blocks"];
        if (!blocks.is_object()) return check.fail(path + ".blocks", "expected an object");
        for (auto it = blocks.begin(); it != blocks.end(); ++it) {
            std::string at = path + ".blocks." + it.key();
            int block = 0;
            // The limit follows the layout: "64" is refused on a 1K, whose last block is 63, and
            // accepted on a 4K. Block 0 passes here so that it gets its own message below.
            if (!number_key(check, it.key(), at, 0, layout.blocks - 1, "block", &block)) return false;
            if (block == 0) return check.fail(at, "block 0 holds the UID and cannot be set");
            if (mf_is_trailer(block))
                return check.fail(at, "a sector trailer: set its keys and access in sectors");
            Bytes content;
            // The exact count is what makes the memcpy below stay inside content and fill the
            // whole block.
            if (!hex_field(check, it.value(), at, MF_BLOCK_SIZE, &content)) return false;
            memcpy(card->blocks[block], content.data(), MF_BLOCK_SIZE);
        }
    }
    return true;
}

static std::string hex_text(const Bytes& bytes) { return hex_bytes(bytes.data(), bytes.size()); }

// A card's memory from a dump file, its path relative to the deck's folder.
static bool load_dump(Checker& check, const json& value, const std::string& path, const std::string* deck_dir,
                      ClassicDump* dump) {
    if (!value.is_string()) return check.fail(path, "expected the path of a dump file");
    // Tested before the name is looked at, so a deck given as text cannot name a dump even by an
    // absolute path.
    if (!deck_dir) return check.fail(path, "dump files are read only for a deck read from a file");
    const std::string name = value.get<std::string>();
    const ClassicDumpFormat format = classic_dump_format_of(name);
    if (format == DUMP_FORMAT_NONE)
        return check.fail(path, "'" + name + "' is not a dump file name (.mfd, .bin, .eml or .json)");
    // A name that starts with '/' is used as it is. Otherwise the folder goes before it: "decks/"
    // and "a.mfd" give "decks/a.mfd", and an empty folder leaves the name relative to the working
    // directory.
    const std::string file = !name.empty() && name[0] == '/' ? name : *deck_dir + name;
    std::string content, why;
    if (!read_bounded_file(file, CLASSIC_DUMP_FILE_MAX, &content, &why)) return check.fail(path, why);
    if (!classic_read_dump(format, content, dump, &why)) return check.fail(path, file + ": " + why);
    return true;
}

// The dump's memory into the card: every block as the file holds it, and the keys a JSON
// dump lists per sector into their trailers (an image read from a card has key A as zeros
// where the reader could not read it; the keys found are what authenticates).
static void take_dump(const ClassicDump& dump, Card* card) {
    card->has_mifare = true;
    card->mf_size = dump.layout->size;
    // Block 0 and the trailers are copied too, so a card from a dump needs neither
    // mf_manufacturer_block nor mf_set_trailer. The keys must come after this loop, which would
    // overwrite them.
    for (int b = 0; b < dump.layout->blocks; ++b) memcpy(card->blocks[b], dump.blocks[b].data(), MF_BLOCK_SIZE);
    for (size_t s = 0; s < dump.keys.size(); ++s) {
        uint8_t* trailer = card->blocks[classic_trailer_block((int)s)];
        // Key A takes bytes 0 to 5 of the trailer and key B bytes 10 to 15; the access bytes 6 to
        // 9 stay as the dump has them. A key that is not listed leaves the block's own bytes in
        // place.
        if (dump.keys[s].has_a) memcpy(trailer, dump.keys[s].a.data(), MF_KEY_SIZE);
        if (dump.keys[s].has_b) memcpy(trailer + 10, dump.keys[s].b.data(), MF_KEY_SIZE);
    }
}

// A missing field is a success that leaves *out alone, so the caller puts the default there first.
static bool one_byte(Checker& check, const json& card, const char* name, const std::string& path,
                     uint8_t* out) {
    if (!card.contains(name)) return true;
    Bytes value;
    if (!hex_field(check, card[name], path + "." + name, 1, &value)) return false;
    *out = value[0];
    return true;
}

// Settles the identifier, ATQA, ATS and SAK in turn, then the memory and applications that depend
// on them. Where a dump also records a value, the deck may repeat it but not contradict it.
static bool load_type_a(Checker& check, const json& object, const std::string& path, Card* card,
                        const std::string* deck_dir) {
    if (!only_fields(check, object, path,
                     {"type", "label", "uid", "atqa", "sak", "ats", "applications", "mifare", "loses_select", "dump"}))
        return false;
    Bytes value;
    ClassicDump dump;
    const bool from_dump = object.contains("dump");
    std::vector<uint8_t> dump_uid;
    // The dump is read before the other fields because it can supply the UID, ATQA and SAK when
    // the deck leaves them out.
    if (from_dump) {
        if (object.contains("mifare"))
            return check.fail(path + ".dump", "give either mifare or dump: the dump holds the whole memory");
        if (!load_dump(check, object["dump"], path + ".dump", deck_dir, &dump)) return false;
        if (classic_dump_uid(dump, &dump_uid) && dump_uid.size() != ID_SIZE)
            return check.fail(path + ".dump", "its UID is " + std::to_string(dump_uid.size()) +
                                                  " bytes; the simulator's cards have 4");
    }
    if (!object.contains("uid")) {
        if (dump_uid.empty())
            return check.fail(path + ".uid", from_dump ? "missing, and the dump does not say it" : "missing");
        value = dump_uid;
    } else {
        if (!hex_field(check, object["uid"], path + ".uid", ID_SIZE, &value)) return false;
        // Beside a dump that knows its UID, the deck's uid is a cross-check and not an override: a
        // different one would disagree with the block 0 that take_dump copies.
        if (!dump_uid.empty() && Bytes(dump_uid) != value)
            return check.fail(path + ".uid", "differs from the dump's UID " + hex_text(dump_uid));
    }
    if (value[0] == CASCADE_TAG)
        return check.fail(path + ".uid", "starts with 88, the cascade tag: a 4-byte UID may not");
    memcpy(card->id, value.data(), ID_SIZE);
    if (object.contains("loses_select")) {
        const json& loses = object["loses_select"];
        // A JSON value of another kind, such as true, equals neither string and is refused here
        // too, so no separate test for a string is needed.
        if (loses != "falls-back" && loses != "stays-ready")
            return check.fail(path + ".loses_select", "expected \"falls-back\" or \"stays-ready\"");
        card->stays_ready = loses == "stays-ready";
    }
    if (object.contains("atqa")) {
        if (!hex_field(check, object["atqa"], path + ".atqa", 2, &value)) return false;
        // Bits 8 and 7 of its first byte give the UID size: 00 single, the only size here.
        static const char* const SIZES[4] = {"single", "double", "triple", "an unused value"};
        // The top two bits of the first byte index SIZES: 04 gives 0 and passes, while 44 gives 1
        // and is refused as "double".
        if (value[0] >> 6)
            return check.fail(path + ".atqa", std::string("its UID size bits say ") + SIZES[value[0] >> 6] +
                                                  ", not single as a 4-byte uid needs");
        if (from_dump && dump.has_atqa && Bytes(dump.atqa, dump.atqa + 2) != value)
            return check.fail(path + ".atqa", "differs from the dump's ATQA " + hex_text(Bytes(dump.atqa, dump.atqa + 2)));
        memcpy(card->atqa, value.data(), 2);
    } else if (from_dump && dump.has_atqa) {
        memcpy(card->atqa, dump.atqa, 2);
    }
    if (object.contains("ats")) {
        if (!hex_field(check, object["ats"], path + ".ats", 0, &card->ats, ANSWER_DATA_MAX))
            return false;
        // TL counts itself: "05 78 80 70 02" is five bytes and starts with 05. An ats given as an
        // empty string fails here; a card without an ATS leaves the field out.
        if (card->ats.empty() || card->ats[0] != card->ats.size())
            return check.fail(path + ".ats", "its first byte (TL) must be its length, " +
                                                 std::to_string(card->ats.size()));
    }
    // The SAK says what the card is; by default it follows from what the deck gives it.
    card->sak = (object.contains("mifare") ? 0x08 : 0x00) | (card->ats.empty() ? 0x00 : 0x20);
    // Replaces the default made above, which is 28 for mifare with an ATS, 08 for mifare alone and
    // 20 for an ATS alone. A SAK recorded in the dump is taken unchanged, without adding 20 for an
    // ATS.
    if (from_dump) card->sak = dump.has_sak ? dump.sak : (uint8_t)(dump.layout->sak | (card->ats.empty() ? 0x00 : 0x20));
    // The deck's own sak has the last word over both defaults; without one the value above stays.
    if (!one_byte(check, object, "sak", path, &card->sak)) return false;
    // Compares layout pointers, whichever source the SAK came from. Otherwise the card could
    // announce one memory size and hold another. The message points at sak if the deck gave one,
    // else at the dump.
    if (from_dump && classic_layout_by_sak(card->sak) != dump.layout)
        return check.fail(path + (object.contains("sak") ? ".sak" : ".dump"),
                          "SAK " + hex_text(Bytes{card->sak}) + " does not name the dump's layout, " +
                              dump.layout->name + " (" + hex_text(Bytes{dump.layout->sak}) + ")");
    if (from_dump) take_dump(dump, card);
    if (object.contains("applications")) {
        if (card->ats.empty())
            return check.fail(path + ".applications", "needs an ats: only ISO/IEC 14443-4 cards run them");
        if (!load_applications(check, object["applications"], path + ".applications", card))
            return false;
    }
    // Comes last because load_mifare reads the SAK and identifier settled above.
    return !object.contains("mifare") || load_mifare(check, object["mifare"], path + ".mifare", card);
}

// A Type B card has no SAK or ATS here, so its applications are accepted without the ATS that
// load_type_a demands. Only pupi is required besides the type.
static bool load_type_b(Checker& check, const json& object, const std::string& path, Card* card) {
    if (!only_fields(check, object, path,
                     {"type", "label", "pupi", "bit_rate", "protocol", "applications"}))
        return false;
    card->type_b = true;
    Bytes value;
    if (!object.contains("pupi")) return check.fail(path + ".pupi", "missing");
    if (!hex_field(check, object["pupi"], path + ".pupi", ID_SIZE, &value)) return false;
    memcpy(card->id, value.data(), ID_SIZE);
    // Without these two fields the card keeps the values that Card starts with.
    if (!one_byte(check, object, "bit_rate", path, &card->bit_rate)) return false;
    if (!one_byte(check, object, "protocol", path, &card->protocol)) return false;
    return !object.contains("applications") ||
           load_applications(check, object["applications"], path + ".applications", card);
}

// The parser keeps the last of two equal keys. This second pass over the text finds the
// first key given twice in one object, by its path. (A parser callback could do it in one
// pass, but the library's callback parser takes time quadratic in the size of a list.)
struct KeyWatch : nlohmann::json_sax<json> {
    // One object or list that is still open. Each has its own set of keys, so "uid" in two
    // different cards is no repeat.
    struct Level {
        explicit Level(bool is_array) : array(is_array) {}
        bool array;
        size_t index = 0;  // of the element being parsed, in an array
        std::string key;   // of the member being parsed, in an object
        std::unordered_set<std::string> keys;
    };
    std::vector<Level> levels;
    std::string repeated;  // the path of the first repeated key, or ""

    // Joins the open levels from the outside in. With "cards" at the top, index 1 in the list and
    // "uid" in the card, it gives "cards[1].uid", the same form the other checks use.
    std::string path() const {
        std::string text;
        for (const Level& level : levels)
            text += level.array ? "[" + std::to_string(level.index) + "]" : (text.empty() ? "" : ".") + level.key;
        return text;
    }
    // Runs once an element is complete, so during an element index is its own position. In an
    // object the key marks the place and nothing is counted.
    bool value() {
        if (!levels.empty() && levels.back().array) ++levels.back().index;
        return true;
    }
    bool start(bool array) {
        levels.emplace_back(array);
        return true;
    }
    // The closed object or list is itself one value of the level around it, so after the pop it is
    // counted there: the end of cards[0] moves the index to 1.
    bool end() {
        levels.pop_back();
        return value();
    }
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return start(false); }
    bool start_array(std::size_t) override { return start(true); }
    bool end_object() override { return end(); }
    bool end_array() override { return end(); }
    bool key(string_t& name) override {
        Level& level = levels.back();
        level.key = name;
        // The level's key is set before this test so that path() ends in the repeated key.
        // Returning false stops sax_parse, and load_deck looks at repeated instead of the parser's
        // result.
        if (!level.keys.insert(name).second) {
            repeated = path();
            return false;  // enough: the deck is refused
        }
        return true;
    }
    // Needs no message: load_deck runs this pass after json::parse has accepted the same text.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

// "status_table": a built-in table's name, or an object giving every reason its byte.
static bool load_status_table(Checker& check, const json& value, StatusTable* table) {
    const std::string path = "status_table";
    if (value.is_string()) {
        if (!status_table_by_name(value.get<std::string>(), table))
            return check.fail(path, "unknown table '" + value.get<std::string>() + "'; the tables are " +
                                        status_table_names());
        return true;
    }
    if (!value.is_object())
        return check.fail(path, "expected a table's name (" + status_table_names() +
                                    ") or an object giving each reason its status byte");
    *table = StatusTable{};
    // Unknown names are looked for first, so a misspelt reason is reported as the deck spells it
    // and not as a missing one.
    for (auto it = value.begin(); it != value.end(); ++it)
        if (status_reason_by_key(it.key()) < 0) return check.fail(path + "." + it.key(), "no such reason");
    // Reason 0 is not asked for and keeps the value that StatusTable{} gives it. Two reasons may
    // share one byte.
    for (int reason = 1; reason < STATUS_REASONS; ++reason) {
        const std::string at = path + "." + status_reason_key(reason);
        if (!value.contains(status_reason_key(reason))) return check.fail(at, "missing");
        Bytes byte;
        if (!hex_field(check, value[status_reason_key(reason)], at, 1, &byte)) return false;
        // 00 is success: a failure sent as 00 would be taken for an answer.
        if (byte[0] == 0) return check.fail(at, "00 is success; a failure needs a value from 01 to FF");
        table->value[reason] = byte[0];
    }
    return true;
}

// Use *cards only after a true result: a failure may leave it untouched, empty or holding the
// cards before the bad one. *statuses is replaced before the cards are checked, so a deck refused
// for a card may already have changed it.
bool load_deck(const std::string& json_text, std::vector<Card>* cards, std::string* error,
               StatusTable* statuses, const std::string* deck_dir) {
    Checker check{error};
    json deck;
    try {
        deck = json::parse(json_text);
    } catch (const json::exception& e) {
        // A parse error, or a number past a double's range (out_of_range).
        return check.fail("deck", std::string("not valid JSON: ") + e.what());
    }
    KeyWatch keys;
    json::sax_parse(json_text, &keys);
    if (!keys.repeated.empty()) return check.fail(keys.repeated, "given twice");
    if (!deck.is_object()) return check.fail("deck", "expected an object with a \"cards\" list");
    if (!only_fields(check, deck, "deck", {"cards", "status_table"})) return false;
    if (deck.contains("status_table")) {
        StatusTable table;
        // Read into a local table, so that one refused halfway does not leave the caller's table
        // partly filled.
        if (!load_status_table(check, deck["status_table"], &table)) return false;
        if (statuses) *statuses = table;
    }
    if (!deck.contains("cards")) return check.fail("cards", "missing");
    const json& list = deck["cards"];
    if (!list.is_array()) return check.fail("cards", "expected a list");
    if (list.empty()) return check.fail("cards", "no cards");
    cards->clear();
    cards->reserve(list.size());
    // Anticollision cannot tell two cards with one identifier apart.
    std::unordered_map<uint64_t, size_t> first_with_id;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string path = "cards[" + std::to_string(i) + "]";
        const json& object = list[i];
        if (!object.is_object()) return check.fail(path, "expected an object");
        Card card;
        if (object.contains("label")) {
            if (!object["label"].is_string()) return check.fail(path + ".label", "expected a string");
            card.label = object["label"].get<std::string>();
        }
        if (!object.contains("type")) return check.fail(path + ".type", "missing");
        const json& type = object["type"];
        if (type == "A") {
            if (!load_type_a(check, object, path, &card, deck_dir)) return false;
        } else if (type == "B") {
            if (!load_type_b(check, object, path, &card)) return false;
        } else {
            return check.fail(path + ".type", "expected \"A\" or \"B\"");
        }
        // The type goes in bit 32, so a Type A and a Type B card may share four bytes: A4 3B 1C 72
        // gives A43B1C72 for A and 1A43B1C72 for B. The cast of id[0] keeps a first byte of 80 or
        // more out of an int's sign bit, which would spread into the upper half.
        uint64_t id = (uint64_t)card.type_b << 32 | (uint32_t)card.id[0] << 24 | card.id[1] << 16 |
                      card.id[2] << 8 | card.id[3];
        // emplace leaves an existing entry as it is, so on a clash taken.first still holds the
        // index of the earlier card for the message.
        auto taken = first_with_id.emplace(id, i);
        if (!taken.second)
            return check.fail(path + (card.type_b ? ".pupi" : ".uid"),
                              "the same as that of cards[" + std::to_string(taken.first->second) + "]");
        cards->push_back(std::move(card));
    }
    return true;
}

bool load_deck_file(const std::string& path, std::vector<Card>* cards, std::string* error,
                    StatusTable* statuses) {
    std::string text;
    // The note on the 16 MB limit is added by looking for ": more than " in the reader's message,
    // so it depends on that wording.
    if (!read_bounded_file(path, DECK_FILE_MAX, &text, error)) {
        // The size the system gives is not trusted (a device or a FIFO gives 0): what was read
        // decides.
        if (error->find(": more than ") != std::string::npos)
            *error += " (16 MB); a deck may have at most that";
        return false;
    }
    // The slash is kept: "decks/a.json" gives "decks/", "/a.json" gives "/" and "a.json" gives "".
    // Even when empty, dir is passed by address, since a null pointer would forbid dumps.
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    if (!load_deck(text, cards, error, statuses, &dir)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}
