#include "serial/telnet.h"

namespace {

enum State : uint8_t {
    S_DATA = 0,
    S_IAC,      // after IAC
    S_OPTION,   // after IAC WILL/WONT/DO/DONT: the option comes
    S_SB,       // after IAC SB: the option comes
    S_SB_DATA,  // inside a sub-negotiation
    S_SB_IAC,   // IAC inside a sub-negotiation
};

void command(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
    out.push_back(TELNET_IAC);
    out.push_back(verb);
    out.push_back(option);
}

TelnetSide* local_side(TelnetMachine& m, uint8_t option) {
    switch (option) {
    case OPTION_BINARY: return &m.binary_local;
    case OPTION_SGA: return &m.sga_local;
    case OPTION_COM_PORT: return &m.com_port_local;
    }
    return nullptr;
}

TelnetSide* remote_side(TelnetMachine& m, uint8_t option) {
    switch (option) {
    case OPTION_BINARY: return &m.binary_remote;
    case OPTION_SGA: return &m.sga_remote;
    }
    return nullptr;  // ECHO among them: the server's echo would come back as the line's bytes
}

void event(TelnetOutput& out, int kind) {
    TelnetEvent e;
    e.kind = kind;
    out.events.push_back(e);
}

// Agreed: no reply when this end asked (the answer is the agreement), else the agreement.
// Refused: a reply only when it turns off what was on, so that no refusal is answered by a
// refusal and no loop can start (RFC 854, "should not be acknowledged").
void negotiate(TelnetMachine& m, uint8_t verb, uint8_t option, TelnetOutput& out) {
    const bool remote = verb == TELNET_WILL || verb == TELNET_WONT;
    const bool wants_on = verb == TELNET_WILL || verb == TELNET_DO;
    TelnetSide* side = remote ? remote_side(m, option) : local_side(m, option);
    const uint8_t yes = remote ? TELNET_DO : TELNET_WILL;
    const uint8_t no = remote ? TELNET_DONT : TELNET_WONT;
    if (side == nullptr) {
        // Not an option this end takes: refuse a request to turn it on, ignore the rest.
        if (wants_on) command(out.reply, no, option);
        return;
    }
    const bool was_asked = side->asked;
    side->asked = false;
    if (wants_on) {
        if (side->on) return;
        side->on = true;
        if (!was_asked) command(out.reply, yes, option);
        if (option == OPTION_COM_PORT) event(out, TELNET_COM_PORT_AGREED);
        return;
    }
    const bool was_on = side->on;
    side->on = false;
    if (was_on) command(out.reply, no, option);
    if (was_on || was_asked) {
        if (option == OPTION_COM_PORT) event(out, TELNET_COM_PORT_REFUSED);
        if (option == OPTION_BINARY) event(out, TELNET_BINARY_REFUSED);
    }
}

void sub_negotiation(const TelnetMachine& m, TelnetOutput& out) {
    if (m.sb_option != OPTION_COM_PORT || m.sb_count < 1 || m.sb_count > TELNET_SB_MAX) return;
    TelnetEvent e;
    e.kind = TELNET_COM_ANSWER;
    e.code = m.sb[0];
    const uint32_t size = m.sb_count - 1;
    e.size = (uint8_t)size;
    for (uint32_t i = 1; i < m.sb_count && i <= 4; ++i) e.value = (e.value << 8) | m.sb[i];
    out.events.push_back(e);
}

// A byte after IAC, outside a sub-negotiation.
void after_iac(TelnetMachine& m, uint8_t byte, TelnetOutput& out) {
    switch (byte) {
    case TELNET_IAC:
        out.data.push_back(TELNET_IAC);
        m.state = S_DATA;
        return;
    case TELNET_WILL:
    case TELNET_WONT:
    case TELNET_DO:
    case TELNET_DONT:
        m.verb = byte;
        m.state = S_OPTION;
        return;
    case TELNET_SB:
        m.state = S_SB;
        return;
    default:
        // NOP, GA, DM, BRK, AYT and the other one-byte commands carry nothing for the line.
        m.state = S_DATA;
        return;
    }
}

}  // namespace

void telnet_start(TelnetMachine& m, std::vector<uint8_t>& out) {
    command(out, TELNET_WILL, OPTION_BINARY);
    command(out, TELNET_DO, OPTION_BINARY);
    command(out, TELNET_WILL, OPTION_COM_PORT);
    m.binary_local.asked = true;
    m.binary_remote.asked = true;
    m.com_port_local.asked = true;
}

void telnet_feed(TelnetMachine& m, const uint8_t* bytes, uint32_t n, TelnetOutput& out) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t byte = bytes[i];
        switch (m.state) {
        case S_DATA:
            if (byte == TELNET_IAC) m.state = S_IAC;
            else out.data.push_back(byte);
            break;
        case S_IAC: after_iac(m, byte, out); break;
        case S_OPTION:
            negotiate(m, m.verb, byte, out);
            m.state = S_DATA;
            break;
        case S_SB:
            m.sb_option = byte;
            m.sb_count = 0;
            m.state = S_SB_DATA;
            break;
        case S_SB_DATA:
            if (byte == TELNET_IAC) {
                m.state = S_SB_IAC;
            } else {
                if (m.sb_count < TELNET_SB_MAX) m.sb[m.sb_count] = byte;
                if (m.sb_count <= TELNET_SB_MAX) ++m.sb_count;
            }
            break;
        case S_SB_IAC:
            if (byte == TELNET_IAC) {
                if (m.sb_count < TELNET_SB_MAX) m.sb[m.sb_count] = byte;
                if (m.sb_count <= TELNET_SB_MAX) ++m.sb_count;
                m.state = S_SB_DATA;
            } else if (byte == TELNET_SE) {
                sub_negotiation(m, out);
                m.state = S_DATA;
            } else {
                // A sub-negotiation cut short by another command: dropped, the command kept.
                after_iac(m, byte, out);
            }
            break;
        default: m.state = S_DATA; break;
        }
    }
}

void telnet_escape(const uint8_t* bytes, uint32_t n, std::vector<uint8_t>& out) {
    for (uint32_t i = 0; i < n; ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == TELNET_IAC) out.push_back(TELNET_IAC);
    }
}

void telnet_com_command(uint8_t code, uint32_t value, int value_size, std::vector<uint8_t>& out) {
    out.push_back(TELNET_IAC);
    out.push_back(TELNET_SB);
    out.push_back(OPTION_COM_PORT);
    out.push_back(code);
    for (int i = value_size - 1; i >= 0; --i) {
        const uint8_t b = (uint8_t)(value >> (8 * i));
        out.push_back(b);
        if (b == TELNET_IAC) out.push_back(TELNET_IAC);
    }
    out.push_back(TELNET_IAC);
    out.push_back(TELNET_SE);
}
