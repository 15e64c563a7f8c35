// Key lists as they are shared: one key a line, 12 hex digits, "#" starting a comment
// (a line of its own or after the key), blank lines ignored.
#pragma once

#include <string>
#include <vector>

#include "classic/dump_file.h"

// The keys in the order given, each once (a key listed again is dropped, so that no key is
// tried twice). false with "line N: why" for a line that is not a key.
bool classic_read_key_list(const std::string& text, std::vector<ClassicKey>* keys, std::string* error);

enum { CLASSIC_KEY_LIST_MAX = 16 * 1024 * 1024 };
