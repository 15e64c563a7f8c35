#include "classic/key_list.h"

#include <cctype>
#include <set>

bool classic_read_key_list(const std::string& text, std::vector<ClassicKey>* keys, std::string* error) {
    keys->clear();
    std::set<ClassicKey> seen;
    size_t at = 0;
    for (int number = 1; at < text.size() || number == 1; ++number) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::string digits;
        bool other = false;
        for (char c : line) {
            if (isspace((unsigned char)c)) continue;
            if (!isxdigit((unsigned char)c)) other = true;
            digits += c;
        }
        if (digits.empty() && !other) {
            if (end >= text.size()) break;
            continue;
        }
        if (other || digits.size() != 2 * CLASSIC_KEY_SIZE) {
            *error = "line " + std::to_string(number) + ": '" + digits.substr(0, 40) +
                     "' is not a key (12 hex digits)";
            return false;
        }
        ClassicKey key;
        for (int i = 0; i < CLASSIC_KEY_SIZE; ++i) key[i] = (uint8_t)std::stoi(digits.substr(2 * i, 2), nullptr, 16);
        if (seen.insert(key).second) keys->push_back(key);
        if (end >= text.size()) break;
    }
    return true;
}
