// The telnet byte machine of an RFC 2217 port (RFC 854, 855, 856, 2217): bytes from the
// server in; the line's data bytes, the replies the negotiation owes and the server's
// answers out. No sockets: the caller carries the replies out, so the machine runs the same
// in its tests, its fuzz target and both socket backends. Every state survives a split
// anywhere, one byte a read included.
#pragma once

#include <cstdint>
#include <vector>

enum : uint8_t {
    TELNET_SE = 240,
    TELNET_SB = 250,
    TELNET_WILL = 251,
    TELNET_WONT = 252,
    TELNET_DO = 253,
    TELNET_DONT = 254,
    TELNET_IAC = 255,

    OPTION_BINARY = 0,
    OPTION_ECHO = 1,
    OPTION_SGA = 3,
    OPTION_COM_PORT = 44,

    // The client's COM-PORT-OPTION commands; the server answers each with its code + 100.
    COM_SET_BAUDRATE = 1,
    COM_SET_DATASIZE = 2,
    COM_SET_PARITY = 3,
    COM_SET_STOPSIZE = 4,
    COM_SET_CONTROL = 5,
    COM_PURGE_DATA = 12,
    COM_SERVER = 100,

    // Values of those commands.
    COM_PARITY_NONE = 1,
    COM_STOPSIZE_ONE = 1,
    COM_CONTROL_NO_FLOW = 1,
    COM_CONTROL_DTR_OFF = 8,
    COM_CONTROL_RTS_OFF = 12,
    COM_PURGE_BOTH = 3,
};

enum TelnetEventKind {
    TELNET_COM_PORT_AGREED = 1,   // the server takes COM-PORT-OPTION (DO)
    TELNET_COM_PORT_REFUSED = 2,  // it does not (DONT): a plain telnet port
    TELNET_BINARY_REFUSED = 3,    // it refused BINARY one way or the other
    TELNET_COM_ANSWER = 4,        // a COM-PORT-OPTION sub-negotiation from the server
};

struct TelnetEvent {
    int kind;
    uint8_t code = 0;    // TELNET_COM_ANSWER: the server's code (101 answers SET-BAUDRATE)
    uint8_t size = 0;    // how many value bytes came (at most 4 are kept)
    uint32_t value = 0;  // the value bytes, big-endian, as RFC 2217 sends them
};

// One option as RFC 1143 keeps it: in force or not, and whether this end has asked.
struct TelnetSide {
    bool on = false;
    bool asked = false;
};

enum : uint32_t { TELNET_SB_MAX = 16 };  // COM-PORT-OPTION values are at most 4 bytes

struct TelnetMachine {
    uint8_t state = 0;  // where in a command the last byte left it
    uint8_t verb = 0;   // WILL, WONT, DO or DONT awaiting its option
    uint8_t sb_option = 0;
    uint8_t sb[TELNET_SB_MAX] = {};
    uint32_t sb_count = 0;  // may run past TELNET_SB_MAX: such a sub-negotiation is dropped
    // Each option this end takes, both ways: local is this end's (WILL/WONT, answered by
    // DO/DONT), remote the server's.
    TelnetSide binary_local, binary_remote, sga_local, sga_remote, com_port_local;
};

// What one feed brings. data is appended to, never cleared by the machine.
struct TelnetOutput {
    std::vector<uint8_t> data;
    std::vector<uint8_t> reply;  // to be sent to the server as it stands
    std::vector<TelnetEvent> events;
};

// The opening: WILL BINARY, DO BINARY, WILL COM-PORT-OPTION, all at once, recorded as asked.
void telnet_start(TelnetMachine& m, std::vector<uint8_t>& out);
void telnet_feed(TelnetMachine& m, const uint8_t* bytes, uint32_t n, TelnetOutput& out);
// Data for the server: every 0xFF doubled.
void telnet_escape(const uint8_t* bytes, uint32_t n, std::vector<uint8_t>& out);
// IAC SB COM-PORT-OPTION code value IAC SE, the value's 0xFF bytes doubled; value_size 1 or 4.
void telnet_com_command(uint8_t code, uint32_t value, int value_size, std::vector<uint8_t>& out);
