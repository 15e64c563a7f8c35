/*
 * Turns the text that names a port into a PortAddress, or into a message that says what is wrong
 * with it. parse_port_address refuses empty, overlong and control-character texts first, then
 * sorts the rest by form: a scheme goes on to network, COM1 to COM4 become a window port, and what
 * remains is taken as a device path. network takes its part from the outside in: query, trailing
 * slash, host, TCP port, then rate. The first check that fails writes the message through fail and
 * ends the parse. Nothing is opened or looked up here, so a well-formed address may still lead
 * nowhere.
 */
#include "serial/port_address.h"

#include <cctype>

#include "serial/baud_rates.h"

namespace {

// Returns false in every case, so a check can set its message and leave the parser in one
// statement.
bool fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

// The text as a message shows it: control bytes as \xNN, so one line stays one line.
std::string shown(const std::string& text) {
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable in a message.
        if (c >= 0x20 && c != 0x7f) {
            out += (char)c;
        } else {
            out += "\\x";
            // High half first, then low: 0x1b gives "\x1b". The unsigned char keeps both indexes
            // within 0 to 15.
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string rate_list() {
    std::string list;
    for (int i = 0; i < BAUD_CHOICE_COUNT; ++i) {
        // The last name is joined with " or ", the ones before it with commas: "A, B or C".
        if (i > 0) list += i + 1 == BAUD_CHOICE_COUNT ? " or " : ", ";
        list += BAUD_NAMES[i];
    }
    return list;
}

bool all_digits(const std::string& text) {
    // std::stol throws on an empty text, so its callers rely on this refusal.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool window_port(const std::string& text, int* n) {
    if (text.size() != 4) return false;
    for (int i = 0; i < 3; ++i)
        if ((text[i] & ~0x20) != "COM"[i]) return false;
    // The size check above makes this the last character, so COM7 and COM10 are no window ports
    // and end up as device paths.
    if (text[3] < '1' || text[3] > '4') return false;
    *n = text[3] - '0';
    return true;
}

// A host name's characters (letters, digits, '-', '.', '_'), an IPv4 address among them.
bool host_name(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host)
        if (!isalnum((unsigned char)c) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

// An IPv6 literal's characters; the resolver judges the rest.
bool ipv6_literal(const std::string& host) {
    if (host.size() < 2 || host.find(':') == std::string::npos) return false;
    for (char c : host)
        if (!isxdigit((unsigned char)c) && c != ':' && c != '.') return false;
    return true;
}

// Expects scheme in lower case and already known to be rfc2217 or socket. rest is what follows
// "://"; text is the whole address, used only in messages.
bool network(const std::string& text, const std::string& scheme, const std::string& rest,
             PortAddress* out, std::string* error) {
    const bool rfc2217 = scheme == "rfc2217";
    const std::string form = rfc2217 ? "rfc2217://HOST:PORT[?baud=RATE]" : "socket://HOST:PORT[?baud=RATE]";
    const std::string head = "the address '" + shown(text) + "'";
    std::string where = rest, query;
    const size_t question = rest.find('?');
    if (question != std::string::npos) {
        where = rest.substr(0, question);
        query = rest.substr(question + 1);
    }
    // skip
    if (!where.empty() && where.back() == '/') where.pop_back();  // rfc2217://host:2217/
    if (where.empty()) return fail(error, head + " names no host: give " + form + ", e.g. " + scheme + "://127.0.0.1:2217");
    if (where.find('/') != std::string::npos)
        return fail(error, head + " has a path after the host: give " + form);
    std::string host, port_text;
    if (where[0] == '[') {
        const size_t close = where.find(']');
        if (close == std::string::npos)
            return fail(error, head + ": the IPv6 address has no closing ']': give " + scheme + "://[::1]:2217");
        // For "[::1]:2217" close is 4, so the host is the three characters "::1" and the port text
        // starts at index 6.
        host = where.substr(1, close - 1);
        if (!ipv6_literal(host))
            return fail(error, head + ": '" + shown(host) + "' is no IPv6 address: give " + scheme + "://[::1]:2217");
        if (close + 1 >= where.size() || where[close + 1] != ':')
            return fail(error, head + " has no TCP port after the host: give " + form);
        port_text = where.substr(close + 2);
    } else {
        const size_t colon = where.find(':');
        if (colon == std::string::npos) return fail(error, head + " has no TCP port after the host: give " + form);
        host = where.substr(0, colon);
        port_text = where.substr(colon + 1);
        // fe80::1:2217 or ::1:2217: an IPv6 address without its brackets.
        if (port_text.find(':') != std::string::npos && host.find('.') == std::string::npos && ipv6_literal(where))
            return fail(error, head + ": an IPv6 address goes in brackets: " + scheme + "://[" + shown(where) + "]:PORT");
        if (host.empty()) return fail(error, head + " names no host: give " + form);
        if (!host_name(host)) return fail(error, head + ": '" + shown(host) + "' is no host name or address");
    }
    if (port_text.empty()) return fail(error, head + " has no TCP port after the host: give " + form);
    // The digit and length tests run first, so std::stol sees at most 99999 and cannot throw.
    if (!all_digits(port_text) || port_text.size() > 5 || std::stol(port_text) < 1 || std::stol(port_text) > 65535) {
        std::string why = head + ": the TCP port '" + shown(port_text) + "' is not a number from 1 to 65535";
        if (rfc2217 && port_text.find(':') != std::string::npos) why += " (the rate is given as ?baud=RATE)";
        return fail(error, why);
    }
    uint32_t baud = 0;
    // A bare '?' leaves query empty but is still refused, which is why question is tested too.
    if (!query.empty() || question != std::string::npos) {
        if (query.compare(0, 5, "baud=") != 0)
            return fail(error, head + ": '" + shown(query) + "' is no setting this address takes: give ?baud=RATE (" +
                                   rate_list() + ")");
        const std::string rate = query.substr(5);
        // At most seven digits reach std::stol, so the value fits both long and uint32_t.
        if (!all_digits(rate) || rate.size() > 7 || !is_baud_choice((uint32_t)std::stol(rate)))
            return fail(error, head + ": the rate '" + shown(rate) + "' is not one of the module's: " + rate_list());
        baud = (uint32_t)std::stol(rate);
    }
    // Nothing above touches out, which is what leaves it unchanged on a failure. Every field is
    // set, so a reused PortAddress keeps nothing from an earlier parse.
    out->kind = rfc2217 ? ADDRESS_RFC2217 : ADDRESS_SOCKET;
    out->path.clear();
    out->number = 0;
    out->host = host;
    out->tcp_port = (uint16_t)std::stol(port_text);
    out->baud = baud;
    return true;
}

}  // namespace

const char* port_address_forms() {
    return "a device path (/dev/ttyUSB0), COM1 to COM4, rfc2217://HOST:PORT[?baud=RATE] or socket://HOST:PORT";
}

std::string network_address_text(const PortAddress& a) {
    std::string text = a.kind == ADDRESS_RFC2217 ? "rfc2217://" : "socket://";
    text += a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
    return text + ":" + std::to_string(a.tcp_port);
}

bool parse_port_address(const std::string& text, PortAddress* out, std::string* error) {
    if (text.empty()) return fail(error, std::string("the port is empty: give ") + port_address_forms());
    if (text.size() > PORT_ADDRESS_MAX)
        return fail(error, "the port is " + std::to_string(text.size()) + " characters long; at most " +
                               std::to_string(PORT_ADDRESS_MAX) + " are taken, and a name is never cut");
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return fail(error, "the port '" + shown(text) + "' holds a control character");
    // A scheme is letters, digits, '+', '-' or '.' before "://", the first a letter; a
    // device path never looks like that (C:\ has no "//").
    const size_t mark = text.find("://");
    if (mark != std::string::npos && mark > 0 && isalpha((unsigned char)text[0])) {
        bool scheme_like = true;
        for (size_t i = 0; i < mark; ++i) {
            const char c = text[i];
            if (!isalnum((unsigned char)c) && c != '+' && c != '-' && c != '.') scheme_like = false;
        }
        if (scheme_like) {
            std::string scheme = text.substr(0, mark);
            for (char& c : scheme) c = (char)tolower((unsigned char)c);
            if (scheme == "rfc2217" || scheme == "socket") return network(text, scheme, text.substr(mark + 3), out, error);
            return fail(error, "the address '" + shown(text) + "': '" + scheme + "://' is no address form the tools take (" +
                                   port_address_forms() + ")");
        }
    }
    int n = 0;
    if (window_port(text, &n)) {
        out->kind = ADDRESS_WINDOW;
        out->number = n;
        out->path.clear();
    } else {
        // No check is made that the path exists; that shows when the device is opened.
        out->kind = ADDRESS_DEVICE;
        out->path = text;
        out->number = 0;
    }
    out->host.clear();
    out->tcp_port = 0;
    out->baud = 0;
    return true;
}
