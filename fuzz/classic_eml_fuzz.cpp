// The MIFARE Classic eml dump reader on any bytes.
#include "classic_dump_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return check_dump_reader(DUMP_FORMAT_EML, data, size);
}
