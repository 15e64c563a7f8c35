// What a program is told to open: a device path, one of the window's COM1 to COM4, or a
// serial line shared over TCP (rfc2217://HOST:PORT[?baud=RATE], socket://HOST:PORT). The
// one reading of such a text for every program, so that each says the same about a bad one.
#pragma once

#include <cstdint>
#include <string>

enum PortAddressKind {
    ADDRESS_DEVICE = 0,   // a device path (or a Windows port name such as COM7, \\.\COM12)
    ADDRESS_WINDOW = 1,   // COM1 to COM4, the window's ports (any case)
    ADDRESS_RFC2217 = 2,  // a telnet server with the COM-PORT-OPTION (RFC 2217)
    ADDRESS_SOCKET = 3,   // raw TCP: the line's bytes and nothing else
};

// The longest address taken. Nothing is cut to fit anywhere below: a longer text is
// refused here, with a message, rather than open what its first characters name.
enum : uint32_t { PORT_ADDRESS_MAX = 4095 };

struct PortAddress {
    int kind = ADDRESS_DEVICE;
    std::string path;       // ADDRESS_DEVICE: as given
    int number = 0;         // ADDRESS_WINDOW: 1 to 4
    std::string host;       // network: a name or an address (IPv6 without its brackets)
    uint16_t tcp_port = 0;  // network: 1 to 65535
    // ?baud=RATE, one of the module's rates; 0 when not given. rfc2217:// sets it on the
    // server's line; socket:// cannot set anything: it is the rate that line already runs at,
    // which the link judges the answers' times by.
    uint32_t baud = 0;
};

// Reads text; on failure error says what is wrong with which part and the form expected, in
// one line, and out is left as it was. An unknown scheme is refused by its name.
bool parse_port_address(const std::string& text, PortAddress* out, std::string* error);

// Whether the address is reached over the network.
inline bool is_network_address(const PortAddress& a) {
    return a.kind == ADDRESS_RFC2217 || a.kind == ADDRESS_SOCKET;
}

// The address in its canonical form, for messages: "rfc2217://[::1]:2217".
std::string network_address_text(const PortAddress& a);

// "a device path (/dev/ttyUSB0), COM1 to COM4, rfc2217://HOST:PORT[?baud=RATE] or
// socket://HOST:PORT": what the messages offer instead of a bad address.
const char* port_address_forms();
