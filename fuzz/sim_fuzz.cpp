// The simulator's command handling over any byte stream: every frame its receiver
// assembles gets one answer, a well-formed frame the tester can take in, and the field
// keeps at most one card addressed. Each frame and answer also goes through the trace's
// decoding, as the simulator does with every frame whether it traces or not.
//
// Input: a sequence of steps, each an operation byte followed by what it needs:
//   00-3F  op + 1 raw bytes onto the line
//   40-7F  a command frame with a correct CHK: code, then (op & 3F) data bytes
//   80-8F  the same with a data count byte first (0-255; LEN wraps past 254)
//   90-9F  ((op & 0F) + 1) * 100 ms of silence (a partial frame expires after 500 ms)
//   A0-A7  a field command on card (next byte % cards) + 1: list, remove, add, reenter, reset
//   A8-AF  the next byte's count of raw bytes handed to the command handling as one frame,
//          whatever their shape
//   B0-FF  ((op - B0) + 1) * 8 raw bytes
// The field starts with the built-in deck and a card at the deck's limits every time, under
// the module profiles (lax, retry, stay-ready) the input's length picks (its low three bits),
// so that every way of taking requests is run without a byte of the steps given to it.
// Steps are cut short where the input ends.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/answer_frame_check.h"
#include "reader/reader_protocol.h"
#include "sim/card.h"
#include "sim/commands.h"
#include "sim/deck.h"
#include "sim/field.h"
#include "sim/receiver.h"
#include "sim/status.h"
#include "sim/trace.h"

namespace {

const uint32_t BYTE_US = 87;  // one byte at 115200 baud

struct Received {
    int frames = 0;
    std::vector<uint8_t> last;  // LEN, status, data
};
Received received;

void on_frame(void*, const ResponseFrame& frame) {
    ++received.frames;
    received.last.assign(1, frame.length);
    received.last.push_back(frame.status);
    received.last.insert(received.last.end(), frame.data, frame.data + frame.data_count);
}

void on_error(void*) { check(false); }

const FrameHandler handler = {on_frame, on_error};

// One card at most is ACTIVE, and it is the addressed one, in the field.
void check_field(const Field& field) {
    int active = -1;
    for (size_t i = 0; i < field.cards.size(); ++i) {
        if (field.cards[i].state != CARD_ACTIVE) continue;
        check(active < 0);
        active = static_cast<int>(i);
    }
    check(field.selected == active);
    if (active >= 0) check(field.cards[active].in_field);
}

// An answer frame: STX, LEN, status, data, CHK over LEN and the payload, a status the
// simulator's table names, short enough for the tester's parser, which takes it as exactly
// one good frame with the same bytes.
void check_answer(const Bytes& answer, const StatusTable& statuses) {
    check_answer_frame(answer);
    check(status_name(statuses, answer[2]) != "?");
    check(answer[1] <= 253);

    static FrameParser parser;
    memset(&parser, 0, sizeof parser);
    received = Received();
    parser_feed(parser, answer.data(), static_cast<uint32_t>(answer.size()), nullptr, handler);
    check(received.frames == 1);
    check(received.last.size() == answer.size() - 2);
    check(memcmp(received.last.data(), answer.data() + 1, received.last.size()) == 0);
}

// One frame through the command handling and the trace, as the simulator takes it.
void handle(Field& field, const uint8_t* frame, size_t n) {
    const Bytes answer = answer_frame(field, frame, n);
    check_answer(answer, field.statuses);
    check_field(field);
    const uint8_t code = n >= 4 ? frame[2] : 0;
    const std::string in = decode_command(frame, n);
    const std::string out = decode_answer(code, answer.data(), answer.size(), field.statuses);
    check(!in.empty());
    // The answer is well formed, so its decoding never calls it malformed or its CHK bad.
    check(out.find("malformed") == std::string::npos && out.find("bad CHK") == std::string::npos);
    check(!trace_text(0, true, frame, n, in).empty());
    check(!trace_text(0, false, answer.data(), answer.size(), out).empty());
}

// The built-in deck and one card at the deck's limits: the longest ATS and the longest FCI
// an answer may carry. Its UID loses every anti-collision, so the built-in cards keep
// their order.
std::vector<Card> fuzz_deck() {
    std::string ats = "FC";  // TL: the ATS's own length
    for (int i = 1; i < 252; ++i) ats += " 80";
    std::string fci = "6F";
    for (int i = 1; i < 250; ++i) fci += " A5";
    const std::string json =
        R"({"cards": [{"type": "A", "label": "limits", "uid": "FF FF FF FF", "ats": ")" + ats +
        R"(", "applications": [{"name": "LIMITS.TEST.APP1", "fci": ")" + fci + R"("}]}]})";
    std::vector<Card> cards = default_deck();
    std::vector<Card> limits;
    std::string error;
    check(load_deck(json, &limits, &error));
    cards.insert(cards.end(), limits.begin(), limits.end());
    return cards;
}

struct Line {
    Field field;
    FrameReceiver receiver;
    int64_t now_us = 0;

    void send(const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            now_us += BYTE_US;
            Bytes frame;
            if (!receiver_feed(receiver, bytes[i], now_us, &frame)) continue;
            check(frame.size() >= 3 && frame[0] == FRAME_STX && frame.size() == frame[1] + 3u);
            handle(field, frame.data(), frame.size());
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static const std::vector<Card> deck = fuzz_deck();
    Line line;
    line.field.cards = deck;
    line.field.rules.profiles = static_cast<uint32_t>(size % (1u << MODULE_PROFILE_COUNT));
    static const char* const TABLES[] = {"default", "alt", "single"};
    check(status_table_by_name(TABLES[(size >> MODULE_PROFILE_COUNT) % 3], &line.field.statuses));

    size_t at = 0;
    auto take = [&](size_t n) {
        if (n > size - at) n = size - at;
        const uint8_t* p = input + at;
        at += n;
        return std::vector<uint8_t>(p, p + n);
    };
    while (at < size) {
        const uint8_t op = input[at++];
        if (op < 0x40) {
            const std::vector<uint8_t> raw = take(op + 1u);
            line.send(raw.data(), raw.size());
        } else if (op < 0x90) {
            size_t count = op & 0x3Fu;
            if (op >= 0x80) {
                if (at >= size) break;
                count = input[at++];
            }
            if (at >= size) break;
            const uint8_t code = input[at++];
            const std::vector<uint8_t> data = take(count);
            Bytes frame = {FRAME_STX, static_cast<uint8_t>(data.size() + 1), code};
            frame.insert(frame.end(), data.begin(), data.end());
            frame.push_back(frame_checksum(frame.data() + 1, static_cast<uint32_t>(frame.size() - 1)));
            line.send(frame.data(), frame.size());
        } else if (op < 0xA0) {
            line.now_us += ((op & 0x0F) + 1) * 100000;
            receiver_expire(line.receiver, line.now_us);
        } else if (op < 0xA8) {
            if (at >= size) break;
            static const FieldCommandKind kinds[] = {FC_LIST, FC_REMOVE, FC_ADD, FC_REENTER, FC_RESET};
            FieldCommand command;
            command.kind = kinds[(op & 0x0F) % 5];
            command.card = static_cast<int>(input[at++] % line.field.cards.size()) + 1;
            run_field_command(line.field, command);
            check_field(line.field);
        } else if (op < 0xB0) {
            if (at >= size) break;
            const std::vector<uint8_t> raw = take(input[at++]);
            handle(line.field, raw.data(), raw.size());
        } else {
            const std::vector<uint8_t> raw = take(((op - 0xB0u) + 1u) * 8u);
            line.send(raw.data(), raw.size());
        }
    }
    return 0;
}
