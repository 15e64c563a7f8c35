// Text for the files the tools write: JSON, and XML or HTML.
#pragma once

#include <string>

// A JSON string literal of text.
std::string json_string(const std::string& text);
// Text for XML or HTML: & < > " escaped, control characters but tab as spaces.
std::string xml_text(const std::string& text);
