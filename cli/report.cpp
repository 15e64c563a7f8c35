#include "cli/report.h"

#include <cstdio>

#include "hextext/hex_text.h"
#include "host/answer_decode.h"
#include "host/escape.h"

static const char* name_of(uint8_t code) {
    const char* name = reader_command_name(code);
    return name ? name : "RAW";
}

std::string answer_text(uint8_t code, const LinkAnswer& answer, int timeout_ms) {
    std::string text = name_of(code);
    text += "  ";
    switch (answer.result) {
    case LINK_ANSWER: break;
    case LINK_TIMEOUT: return text + "no answer within " + std::to_string(timeout_ms) + " ms";
    case LINK_CHECKSUM: return text + "answer with a bad checksum";
    case LINK_PORT_ERROR: return text + "the port failed: " + port_error_text();
    default: return text + "data too long, nothing sent";
    }
    text += format_status(answer.status).text;
    const std::vector<DecodedField> fields =
        decode_answer_fields(code, answer.status, answer.data.data(), answer.data.size());
    if (!fields.empty())
        text += "  " + fields_text(fields);
    else if (!answer.data.empty())
        text += "  data " + hex_bytes(answer.data.data(), answer.data.size());
    return text;
}

std::string answer_json(uint8_t code, const LinkAnswer& answer) {
    char ms[32];
    snprintf(ms, sizeof ms, "%.3f", answer.ms);
    std::string json = "{\"command\":" + json_string(name_of(code)) +
                       ",\"sent\":" + json_string(hex_bytes(answer.sent.data(), answer.sent.size()));
    if (answer.result != LINK_ANSWER)
        return json + ",\"error\":" + json_string(link_error_word(answer.result)) + ",\"ms\":" + ms + "}";
    json += ",\"status\":" + std::to_string(answer.status) +
            ",\"data\":" + json_string(hex_bytes(answer.data.data(), answer.data.size())) +
            ",\"ms\":" + ms + ",\"fields\":{";
    const std::vector<DecodedField> fields =
        decode_answer_fields(code, answer.status, answer.data.data(), answer.data.size());
    for (size_t i = 0; i < fields.size(); ++i)
        json += (i ? "," : "") + json_string(fields[i].key) + ":" + json_string(fields[i].hex);
    return json + "}}";
}
