// Text for the files the tools write: JSON, and XML or HTML.
#pragma once

#include <string>

// A JSON string literal of text.
std::string json_string(const std::string& text);
// Text for XML or HTML: & < > " escaped, control characters but tab as spaces.
std::string xml_text(const std::string& text);
// Text for a message on a terminal: control bytes (and DEL) as \xNN, so that what the user
// typed or a script holds cannot move the cursor or recolour the screen, and a NUL shows
// rather than ending the message.
std::string shown_text(const std::string& text);
