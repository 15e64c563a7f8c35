// What every MIFARE Classic dump reader must do with any bytes: refuse them with a reason,
// or read a whole card whose dump writes out and reads back to the same blocks.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "classic/dump_file.h"

inline int check_dump_reader(ClassicDumpFormat format, const uint8_t* data, size_t size) {
    const std::string text((const char*)data, size);
    ClassicDump dump, again;
    std::string error;
    if (!classic_read_dump(format, text, &dump, &error)) {
        if (error.empty()) abort();
        return 0;
    }
    if (!dump.layout || (int)dump.blocks.size() != dump.layout->blocks) abort();
    if (!classic_read_dump(format, classic_write_dump(format, dump), &again, &error)) abort();
    if (again.blocks != dump.blocks || again.layout != dump.layout) abort();
    return 0;
}
