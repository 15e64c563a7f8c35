// The MIFARE Classic eml dump reader on any bytes: it must refuse or read, and what it
// reads must write out and read back to the same blocks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "classic/dump_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text((const char*)data, size);
    ClassicDump dump, again;
    std::string error;
    const ClassicDumpFormat format = DUMP_FORMAT_EML;
    if (!classic_read_dump(format, text, &dump, &error)) {
        if (error.empty()) abort();
        return 0;
    }
    if (!dump.layout || (int)dump.blocks.size() != dump.layout->blocks) abort();
    if (!classic_read_dump(format, classic_write_dump(format, dump), &again, &error)) abort();
    if (again.blocks != dump.blocks || again.layout != dump.layout) abort();
    return 0;
}
