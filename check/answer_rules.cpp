#include "check/answer_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "frames/answer_decode.h"
#include "hextext/hex_text.h"
#include "reader/reader_protocol.h"

std::string hex_bytes(const ByteList& bytes) { return hex_bytes(bytes.data(), bytes.size()); }

// Both numbers are passed even if the format uses one or none; surplus arguments are ignored. Text
// beyond 95 characters is cut, so hex dumps are appended outside.
static std::string printed(const char* format, int a, int b) {
    char text[96];
    snprintf(text, sizeof text, format, a, b);
    return text;
}

std::string frame_fault(const ByteList& received) {
    if (received.empty()) return "no answer";
    if (received[0] != 0x02) return printed("starts with %02X, not STX", received[0], 0);
    if (received.size() < 2) return "STX alone";
    // LEN counts the status and data bytes; STX, LEN and CHK add three. With LEN 03 the frame is 6
    // bytes.
    const size_t want = received[1] + 3u;
    if (received.size() != want)
        return printed("LEN says %d bytes, %d came", (int)want, (int)received.size());
    // The size is at least 3 here, so the subtraction cannot wrap. The sum runs from LEN to the
    // byte before CHK.
    const uint8_t chk = frame_checksum(received.data() + 1, (uint32_t)received.size() - 2);
    if (received.back() != chk) return printed("CHK %02X, should be %02X", received.back(), chk);
    if (received[1] == 0) return "LEN 0: no status byte";
    return "";
}

// The fields each answer must hold; how many bytes they take is the decoder's to say (RATS,
// which it leaves open, needs its TL byte).
static const char* needed_fields(uint8_t code) {
    switch (code) {
    case CMD_REQA:
    case CMD_WUPA: return "the ATQA";
    case CMD_SELECT: return "SAK, UID and the ISO14443-4 byte";
    case CMD_REQB:
    case CMD_WUPB: return "PUPI and protocol info";
    case CMD_MF_READ: return "the block";
    case CMD_REQ_SEL_AUTH_READ: return "UID and the block";
    case CMD_RATS: return "the ATS";
    }
    // Null means the command has no minimum length to check.
    return nullptr;
}

std::string short_answer_fault(uint8_t code, const ByteList& data) {
    const char* fields = needed_fields(code);
    const size_t bytes = code == CMD_RATS ? 1 : answer_data_needed(code);
    if (fields == nullptr || data.size() >= bytes) return "";
    return printed("status 00 with %d data bytes, too short for ", (int)data.size(), 0) + fields +
           printed(" (%d bytes)", (int)bytes, 0);
}

std::string atqa_fault(const ByteList& atqa) {
    if (atqa.size() != 2) return printed("ATQA of %d bytes, not 2", (int)atqa.size(), 0);
    // Each card sets one of b1..b5; cards of different kinds answering the same request
    // set theirs at once (ISO/IEC 14443-3 lets the ATQA collide), so only none is a fault.
    if ((atqa[0] & 0x1F) == 0)
        return "ATQA " + hex_bytes(atqa) + ": no bit-frame anticollision bit in b1..b5";
    return "";
}

std::string select_fault(const ByteList& atqa, const ByteList& select) {
    if (select.size() < 6)
        return printed("%d data bytes, not SAK, UID[4] and the ISO14443-4 byte", (int)select.size(), 0);
    const ByteList uid(select.begin() + 1, select.begin() + 5);
    if (atqa.size() == 2 && (atqa[0] & 0xC0) != 0)
        return "ATQA " + hex_bytes(atqa) + " says a UID of more than 4 bytes, SELECT gave " + hex_bytes(uid);
    if (select[0] & 0x04)
        return printed("SAK %02X has the cascade bit (04): UID not complete", select[0], 0);
    return "";
}

std::string ats_fault(const ByteList& ats) {
    if (ats.empty()) return "no ATS";
    // TL counts itself, so 05 must be followed by four bytes.
    if (ats[0] != ats.size())
        return printed("TL %02X but the ATS has %d bytes", ats[0], (int)ats.size()) + ": " + hex_bytes(ats);
    return "";
}

std::string sw_fault(const ByteList& response) {
    if (response.size() < 2) return printed("%d bytes: no SW1 SW2", (int)response.size(), 0);
    const uint8_t sw1 = response[response.size() - 2], sw2 = response.back();
    // 90 00 passes; 60 00 does not, as the first range starts at 61.
    const bool valid = (sw1 >= 0x61 && sw1 <= 0x6F) || (sw1 >= 0x90 && sw1 <= 0x9F);
    if (!valid) return printed("SW1 SW2 %02X %02X is no status word", sw1, sw2);
    return "";
}

std::string atqb_fault(const ByteList& answer) {
    if (answer.size() < 6)
        return printed("%d data bytes: no protocol info after the PUPI", (int)answer.size(), 0);
    return "";
}

double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    // Nearest rank, counted from 1: for 10 samples, p 95 gives 9.5, rounded up to 10, the largest.
    // p 0 gives rank 0, which is raised to 1.
    size_t rank = (size_t)std::ceil(p / 100.0 * (double)samples.size());
    if (rank < 1) rank = 1;
    return samples[std::min(rank, samples.size()) - 1];
}
