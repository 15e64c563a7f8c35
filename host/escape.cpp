/*
 * Turns text into a quoted JSON literal or escaped XML, byte by byte; bytes from 0x80 up pass
 * unchanged, so UTF-8 survives.
 */
#include "host/escape.h"

#include <cstdio>

std::string json_string(const std::string& text) {
    std::string out = "\"";
    // Unsigned, since a signed char from 0x80 up would be negative and pass for a control
    // character.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

std::string xml_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // Line breaks become spaces too.
        default: out += ((unsigned char)c < 0x20 && c != '\t') ? ' ' : c;
        }
    }
    return out;
}
