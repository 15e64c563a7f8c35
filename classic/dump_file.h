// MIFARE Classic dump files in the forms other tools read and write:
//   .mfd / .bin  the memory image: every block in order, 16 bytes each, keys in the trailers
//   .eml         the emulator text form: one block a line, 32 hex digits
//   .json        UID, ATQA, SAK, the blocks and the keys per sector (the Proxmark3 layout:
//                "Card": {"UID", "ATQA", "SAK"}, "blocks": {"0": hex, ...},
//                "SectorKeys": {"0": {"KeyA", "KeyB", "AccessConditions", ...}})
// The layout follows from the number of blocks (and from the SAK where the file has one).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "classic/layout.h"

enum ClassicDumpFormat { DUMP_FORMAT_NONE, DUMP_FORMAT_MFD, DUMP_FORMAT_EML, DUMP_FORMAT_JSON };

// The form a file name's extension names (.mfd, .bin, .eml, .json; any case), else NONE.
ClassicDumpFormat classic_dump_format_of(const std::string& path);

using ClassicBlock = std::array<uint8_t, CLASSIC_BLOCK_SIZE>;
using ClassicKey = std::array<uint8_t, CLASSIC_KEY_SIZE>;

struct ClassicSectorKeys {
    bool has_a = false, has_b = false;
    ClassicKey a{}, b{};
};

struct ClassicDump {
    const ClassicLayout* layout = nullptr;
    std::vector<uint8_t> uid;   // empty: the file does not say (an image: see classic_dump_uid)
    bool has_atqa = false, has_sak = false;
    uint8_t atqa[2] = {};       // in the order the card sends them
    uint8_t sak = 0;
    std::vector<ClassicBlock> blocks;       // layout->blocks of them
    std::vector<ClassicSectorKeys> keys;    // per sector; JSON only
};

// The UID the dump holds: its own field, else a four-byte UID from block 0 whose BCC
// (byte 4) checks. false when neither.
bool classic_dump_uid(const ClassicDump& dump, std::vector<uint8_t>* uid);

// The readers: false with a message naming what is wrong ("line 3: ...").
bool classic_read_mfd(const std::string& bytes, ClassicDump* dump, std::string* error);
bool classic_read_eml(const std::string& text, ClassicDump* dump, std::string* error);
bool classic_read_json(const std::string& text, ClassicDump* dump, std::string* error);
bool classic_read_dump(ClassicDumpFormat format, const std::string& content, ClassicDump* dump,
                       std::string* error);

std::string classic_write_mfd(const ClassicDump& dump);
std::string classic_write_eml(const ClassicDump& dump);
std::string classic_write_json(const ClassicDump& dump);
std::string classic_write_dump(ClassicDumpFormat format, const ClassicDump& dump);

// The most a dump file may hold, in bytes (a 4K image is 4096; JSON with its keys and words
// stays well below).
enum { CLASSIC_DUMP_FILE_MAX = 1024 * 1024 };
