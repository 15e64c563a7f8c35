#include "host/session.h"

#include "hextext/hex_text.h"
#include "reader/command_set.h"

std::string field_text(const std::vector<uint8_t>& bytes) {
    return format_byte_list(bytes.data(), (uint32_t)bytes.size()).text;
}

void carry_answer(uint8_t code, uint8_t status, const std::vector<uint8_t>& data,
                  Carried* carried) {
    const bool ok = status == 0;
    switch (code) {
    case CMD_SELECT:
        carried->uid = ok && data.size() >= 5 ? field_text({data.begin() + 1, data.begin() + 5}) : "";
        break;
    case CMD_REQ_SEL_AUTH_READ:
        carried->uid = ok && data.size() >= 4 ? field_text({data.begin(), data.begin() + 4}) : "";
        break;
    case CMD_REQB:
    case CMD_WUPB:
        carried->pupi = ok && data.size() >= 4 ? field_text({data.begin(), data.begin() + 4}) : "";
        carried->b_iso4 = ok && data.size() >= 6 ? field_text({data[5]}) : "";
        break;
    }
}
