#include "cli/card_steps.h"

#include <cstring>

#include "classic/key_list.h"
#include "frames/answer_decode.h"
#include "hextext/hex_text.h"
#include "inputs/bounded_read.h"

Step card_step(Session& session, uint8_t code, const CommandData* data) {
    Step step;
    step.answer = link_command(session.link, code, data ? data->bytes : nullptr, data ? data->count : 0,
                               session.timeout_ms);
    step.short_answer = step.answer.result == LINK_ANSWER &&
                        answer_too_short(code, step.answer.status, step.answer.data.size());
    step.outcome = step.answer.result == LINK_PORT_ERROR ? EXIT_PORT
                   : step.answer.result != LINK_ANSWER   ? EXIT_NO_ANSWER
                   : step.answer.status != 0 || step.short_answer ? EXIT_STATUS
                                                                  : EXIT_ALL_OK;
    return step;
}

bool ends_card_run(int outcome) { return outcome == EXIT_NO_ANSWER || outcome == EXIT_PORT; }

std::string CardSeen::uid_field() const { return format_four_bytes(uid).text; }

int card_activate(Session& session, bool again, CardSeen* card) {
    // A card an earlier run left ACTIVE falls back at the first WUPA without an answer
    // (ISO/IEC 14443-3: any other command); the second wakes it.
    const uint8_t first[] = {CMD_WUPA, CMD_WUPA};
    const uint8_t later[] = {CMD_REQA, CMD_WUPA};
    const uint8_t* codes = again ? later : first;
    const int n = 2;
    for (int i = 0; i < n; ++i) {
        Step request = card_step(session, codes[i]);
        if (ends_card_run(request.outcome)) return request.outcome;
        if (request.outcome != EXIT_ALL_OK) continue;
        Step select = card_step(session, CMD_SELECT);
        if (ends_card_run(select.outcome)) return select.outcome;
        if (select.outcome != EXIT_ALL_OK) continue;
        const uint8_t* data = select.answer.data.data();
        if (again && memcmp(card->uid, data + 1, 4) != 0) continue;  // another card answered
        memcpy(card->uid, data + 1, 4);
        memcpy(card->atqa, request.answer.data.data(), 2);
        card->sak = data[0];
        card->lost = false;
        return EXIT_ALL_OK;
    }
    return EXIT_STATUS;
}

int card_wake_again(Session& session, const char* command, CardSeen* card) {
    const int again = card_activate(session, true, card);
    if (again == EXIT_ALL_OK) return again;
    if (session.json)
        fprintf(session.out, "{\"command\":\"%s\",\"error\":\"the card did not come back\"}\n", command);
    else
        fprintf(session.out, "%s  the card did not come back after the refusal\n", command);
    fflush(session.out);
    return ends_card_run(again) ? again : EXIT_STATUS;
}

std::string key_field(const ClassicKey& key) { return format_byte_list(key.data(), (uint32_t)key.size()).text; }

bool key_from_field(const std::string& field, ClassicKey* key) {
    uint8_t bytes[FIELD_BYTES_MAX];
    uint32_t n = 0;
    hex_text_bytes(field.c_str(), bytes, &n);
    if (n != CLASSIC_KEY_SIZE) return false;
    memcpy(key->data(), bytes, CLASSIC_KEY_SIZE);
    return true;
}

Step card_authenticate(Session& session, const CardSeen& card, int block, const ClassicKey& key) {
    const std::string block_field = format_hex_byte((uint8_t)block).text;
    const std::string key_text = key_field(key), uid = card.uid_field();
    CommandData auth = mf_auth_data(block_field.c_str(), key_text.c_str(), uid.c_str());
    return card_step(session, CMD_MF_AUTH, &auth);
}

KeySearch find_sector_key(Session& session, CardSeen& card, int sector, const std::vector<ClassicKey>& keys,
                          const char* command, KeyProgress progress, void* context) {
    KeySearch search;
    const int first = classic_first_block(sector);
    for (size_t k = 0; k < keys.size(); ++k) {
        if (card.lost) {
            search.outcome = card_wake_again(session, command, &card);
            if (search.outcome != EXIT_ALL_OK) return search;
        }
        if (progress) progress(context, sector, k, keys.size());
        Step auth = card_authenticate(session, card, first, keys[k]);
        if (ends_card_run(auth.outcome)) {
            search.outcome = auth.outcome;
            return search;
        }
        if (auth.outcome == EXIT_ALL_OK) {
            search.found = (int)k;
            return search;
        }
        search.last_status = auth.answer.status;
        card.lost = true;  // a refused key ends the card's session
    }
    return search;
}

bool load_key_list(const std::string& path, std::vector<ClassicKey>* keys, std::string* error) {
    std::string text, why;
    if (!read_bounded_file(path, CLASSIC_KEY_LIST_MAX, &text, &why)) {
        *error = "cannot read the key list " + why;
        return false;
    }
    if (!classic_read_key_list(text, keys, &why)) {
        *error = path + ":" + why.substr(5);  // "FILE:N: ...", as the scripts' lines are named
        return false;
    }
    if (keys->empty()) {
        *error = path + ": no keys in it";
        return false;
    }
    return true;
}

bool load_dump_file(const std::string& path, ClassicDump* dump, std::string* error) {
    const ClassicDumpFormat format = classic_dump_format_of(path);
    if (format == DUMP_FORMAT_NONE) {
        *error = "'" + path + "' is not a dump file name (.mfd, .bin, .eml or .json)";
        return false;
    }
    std::string content, why;
    if (!read_bounded_file(path, CLASSIC_DUMP_FILE_MAX, &content, &why)) {
        *error = "cannot read the dump " + why;
        return false;
    }
    if (!classic_read_dump(format, content, dump, &why)) {
        *error = path + ": " + why;
        return false;
    }
    return true;
}
