// Shared by the report writers.
#pragma once

#include <string>

const char* link_result_name(int result);
// 0, or -1 with errno set.
int write_text_file(const char* path, const std::string& text);
