// The files the tools read and write.
#pragma once

#include <string>

// Creates or truncates path with text. 0, or -1 with errno set.
int write_text_file(const char* path, const std::string& text);
