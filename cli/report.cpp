#include "cli/report.h"

#include <cstdio>

#include "frames/answer_decode.h"
#include "hextext/hex_text.h"
#include "host/escape.h"

// A code without a name prints as RAW, so callers never handle null.
static const char* name_of(uint8_t code) {
    const char* name = reader_command_name(code);
    return name ? name : "RAW";
}

// "00 28 A4": the status and the data bytes.
static std::string status_and_data(const LinkAnswer& answer) {
    std::vector<uint8_t> all = {answer.status};
    all.insert(all.end(), answer.data.begin(), answer.data.end());
    return hex_bytes(all.data(), all.size());
}

static std::string too_short_text(uint8_t code) {
    return std::string("answer too short for ") + name_of(code);
}

// The status and the fields of a good frame.
static std::string decoded_text(uint8_t code, const LinkAnswer& answer) {
    std::string text = format_status(answer.status).text;
    const std::vector<DecodedField> fields =
        decode_answer_fields(code, answer.status, answer.data.data(), answer.data.size());
    // Raw data appears only when no field was decoded; with neither, the status text stands alone.
    if (!fields.empty())
        text += "  " + fields_text(fields);
    else if (!answer.data.empty())
        text += "  data " + hex_bytes(answer.data.data(), answer.data.size());
    return text;
}

// The frames the line could not give to one command: "2 frames, ...: 00 04 00; 00 28 ...".
static std::string unsure_text(const LinkAnswer& answer) {
    std::string text = std::to_string(answer.unsure.size()) +
                       " frames came; the line cannot tell which answers " + name_of(answer.code) +
                       " and which the command before:";
    for (size_t i = 0; i < answer.unsure.size(); ++i) {
        const LinkAnswer& frame = answer.unsure[i];
        text += i ? "; " : " ";
        text += frame.result == LINK_ANSWER ? status_and_data(frame) : "a frame with a bad checksum";
    }
    return text;
}

std::string answer_text(uint8_t code, const LinkAnswer& answer, int timeout_ms) {
    std::string text = name_of(code);
    text += "  ";
    switch (answer.result) {
    case LINK_ANSWER: break;
    case LINK_TIMEOUT: return text + "no answer within " + std::to_string(timeout_ms) + " ms";
    case LINK_CHECKSUM: return text + "answer with a bad checksum";
    case LINK_PORT_ERROR: return text + "the port failed: " + port_error_text();
    case LINK_STOPPED: return text + "stopped while waiting for the answer";
    case LINK_AMBIGUOUS: return text + unsure_text(answer);
    default: return text + "data too long, nothing sent";
    }
    if (answer_too_short(code, answer.status, answer.data.size()))
        return text + too_short_text(code) + ": " + status_and_data(answer);
    return text + decoded_text(code, answer);
}

std::string other_answer_text(const LinkAnswer& frame) {
    char head[64];
    // One decimal is kept: 212.34 gives "late answer after 212.3 ms: ".
    if (frame.late)
        snprintf(head, sizeof head, "late answer after %.1f ms: ", frame.ms);
    else
        snprintf(head, sizeof head, "extra answer: ");
    std::string text = std::string(name_of(frame.code)) + "  " + head;
    if (frame.result != LINK_ANSWER) return text + "a frame with a bad checksum";
    return text + decoded_text(frame.code, frame);
}

static std::string fields_json(uint8_t code, const LinkAnswer& answer) {
    std::string json = "{";
    const std::vector<DecodedField> fields =
        decode_answer_fields(code, answer.status, answer.data.data(), answer.data.size());
    // The comma goes before each field but the first, so an answer without fields gives {}.
    for (size_t i = 0; i < fields.size(); ++i)
        json += (i ? "," : "") + json_string(fields[i].key) + ":" + json_string(fields[i].hex);
    return json + "}";
}

std::string other_answer_json(const LinkAnswer& frame) {
    char ms[32];
    // Three decimals, unquoted in the object: 1.9 becomes 1.900.
    snprintf(ms, sizeof ms, "%.3f", frame.ms);
    std::string json = std::string("{\"") + (frame.late ? "late_answer_to" : "extra_answer_to") +
                       "\":" + json_string(name_of(frame.code));
    if (frame.result != LINK_ANSWER)
        return json + ",\"error\":" + json_string(link_error_word(frame.result)) + ",\"ms\":" + ms + "}";
    return json + ",\"status\":" + std::to_string(frame.status) +
           ",\"data\":" + json_string(hex_bytes(frame.data.data(), frame.data.size())) + ",\"ms\":" + ms +
           ",\"fields\":" + fields_json(frame.code, frame) + "}";
}

std::string answer_json(uint8_t code, const LinkAnswer& answer) {
    char ms[32];
    snprintf(ms, sizeof ms, "%.3f", answer.ms);
    std::string json = "{\"command\":" + json_string(name_of(code)) +
                       ",\"sent\":" + json_string(hex_bytes(answer.sent.data(), answer.sent.size()));
    if (answer.result == LINK_AMBIGUOUS) {
        json += ",\"error\":\"ambiguous\",\"ms\":" + std::string(ms) + ",\"frames\":[";
        for (size_t i = 0; i < answer.unsure.size(); ++i) {
            const LinkAnswer& frame = answer.unsure[i];
            json += i ? "," : "";
            json += frame.result == LINK_ANSWER
                        ? "{\"status\":" + std::to_string(frame.status) + ",\"data\":" +
                              json_string(hex_bytes(frame.data.data(), frame.data.size())) + "}"
                        : "{\"error\":\"checksum\"}";
        }
        return json + "]}";
    }
    if (answer.result != LINK_ANSWER)
        return json + ",\"error\":" + json_string(link_error_word(answer.result)) + ",\"ms\":" + ms + "}";
    json += ",\"status\":" + std::to_string(answer.status) +
            ",\"data\":" + json_string(hex_bytes(answer.data.data(), answer.data.size())) +
            ",\"ms\":" + ms;
    if (answer_too_short(code, answer.status, answer.data.size()))
        return json + ",\"error\":" + json_string(too_short_text(code)) + "}";
    return json + ",\"fields\":" + fields_json(code, answer) + "}";
}
