// A serial line shared over TCP: rfc2217:// (telnet with the COM-PORT-OPTION, the line's
// settings asked of the server and its answers checked) and socket:// (the line's bytes
// alone). Portable: the telnet bytes are telnet.cpp's, the sockets net_socket.h's. The
// negotiation waits on the socket against one deadline; no thread, no sleep.
#include <chrono>

#include "serial/net_socket.h"
#include "serial/serial_backend.h"

namespace {

enum {
    CONNECT_MS = 3000,    // a host that does not answer the connection at all
    NEGOTIATE_MS = 3000,  // a server that accepts and then says nothing, or not all it owes
    SEND_MS = 2000,       // a server that takes no more bytes
    HEARD_MAX = 160,      // what is kept of the server's last bytes, for its words at a close
    RAW_MAX = READ_CHUNK_SIZE,  // a read's raw bytes: their data bytes always fit a chunk
};


void hear(SerialPort& port, const std::vector<uint8_t>& data) {
    port.heard.append(data.begin(), data.end());
    if (port.heard.size() > HEARD_MAX) port.heard.erase(0, port.heard.size() - HEARD_MAX);
}

// The server's last words as one line of text, or "" when they were no text (the line's
// own bytes). ser2net says "Port already in use" to a second client, then closes.
std::string server_words(const std::string& heard) {
    std::string text;
    int printable = 0;
    for (unsigned char c : heard) {
        if (c >= 0x20 && c < 0x7f) {
            text += (char)c;
            ++printable;
        } else if (c == '\r' || c == '\n' || c == '\t') {
            if (!text.empty() && text.back() != ' ') text += ' ';
        } else {
            return "";
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text[0] == ' ') text.erase(0, 1);
    return printable >= 2 ? text : "";
}

std::string closed_text(const SerialPort& port) {
    const std::string words = server_words(port.heard);
    return words.empty() ? "the server closed the connection"
                         : "the server closed the connection, saying \"" + words + "\"";
}

// A server that closes with bytes of ours unread resets the connection: its words came
// before the reset, and say more than the reset does.
std::string failed_text(const SerialPort& port, const std::string& why) {
    const std::string words = server_words(port.heard);
    return words.empty() ? "the connection failed: " + why
                         : "the server closed the connection, saying \"" + words + "\" (" + why + ")";
}

// A server that closes at once with our opening still unread resets the connection, and
// its words can be lost with the reset. Asked again without a word of ours, it says them
// and closes in order. "" when it says nothing within a second.
std::string words_on_asking_again(const PortAddress& a) {
    std::string why;
    const intptr_t s = socket_connect(a.host, a.tcp_port, 1000, &why);
    if (s == NO_SOCKET) return "";
    TelnetMachine machine;
    TelnetOutput out;
    const double deadline = net_clock_ms() + 1000;
    uint8_t raw[RAW_MAX];
    for (int wait; (wait = net_left_ms(deadline)) > 0;) {
        const int got = socket_receive(s, raw, sizeof raw, wait, &why);
        if (got < 0) break;
        telnet_feed(machine, raw, (uint32_t)got, out);
    }
    socket_close(s);
    return server_words(std::string(out.data.begin(), out.data.end()));
}

void reset(SerialPort& port) {
    port.handle = PORT_EMPTY;
    port.backend = SERIAL_DEVICE;
    port.telnet = TelnetMachine{};
    port.heard.clear();
}

int fail_open(SerialPort& port, int code, const std::string& why) {
    socket_close(port.handle);
    reset(port);
    return port_failed(code, why);
}

int send_all(SerialPort& port, const std::vector<uint8_t>& bytes, std::string* why) {
    if (bytes.empty()) return 0;
    return socket_send(port.handle, bytes.data(), (uint32_t)bytes.size(), SEND_MS, why);
}

// One receive of up to wait_ms, through the telnet machine on an RFC 2217 port; the
// replies it owes go out at once. 0, SOCKET_CLOSED or SOCKET_FAILED.
int receive(SerialPort& port, int wait_ms, TelnetOutput& out, std::string* why) {
    uint8_t raw[RAW_MAX];
    const int got = socket_receive(port.handle, raw, sizeof raw, wait_ms, why);
    if (got <= 0) return got;
    if (port.backend == SERIAL_SOCKET) {
        out.data.insert(out.data.end(), raw, raw + got);
    } else {
        out.reply.clear();
        telnet_feed(port.telnet, raw, (uint32_t)got, out);
        if (send_all(port, out.reply, why) != 0) return SOCKET_FAILED;
    }
    hear(port, out.data);
    return 0;
}

// What the open waits for after asking for the settings, and what the server said it set.
struct Settings {
    bool baud = false, data_size = false, parity = false, stop_size = false, flow = false;
    uint32_t baud_set = 0;
    uint8_t data_size_set = 0, parity_set = 0, stop_size_set = 0, flow_set = 0;
    bool all() const { return baud && data_size && parity && stop_size && flow; }
};

void note_answer(const TelnetEvent& e, Settings& s) {
    switch (e.code) {
    case COM_SERVER + COM_SET_BAUDRATE:
        s.baud = true;
        s.baud_set = e.value;
        break;
    case COM_SERVER + COM_SET_DATASIZE:
        s.data_size = true;
        s.data_size_set = (uint8_t)e.value;
        break;
    case COM_SERVER + COM_SET_PARITY:
        s.parity = true;
        s.parity_set = (uint8_t)e.value;
        break;
    case COM_SERVER + COM_SET_STOPSIZE:
        s.stop_size = true;
        s.stop_size_set = (uint8_t)e.value;
        break;
    case COM_SERVER + COM_SET_CONTROL:
        // The same code answers the flow control and the DTR and RTS lines (7 to 12); only
        // the flow control's answer (0 to 3) is awaited.
        if (e.value <= 3) {
            s.flow = true;
            s.flow_set = (uint8_t)e.value;
        }
        break;
    }
}

const char* PARITY_NAMES[] = {"?", "none", "odd", "even", "mark", "space"};

// The settings the server says it set, against those asked: "" when all agree.
std::string settings_mismatch(const Settings& s, uint32_t baud, uint8_t data_size, uint8_t parity,
                              uint8_t stop_size) {
    if (s.baud_set != baud)
        return "the server set " + std::to_string(s.baud_set) + " baud, " + std::to_string(baud) + " was asked";
    if (s.data_size_set != data_size)
        return "the server set " + std::to_string(s.data_size_set) + " data bits, " + std::to_string(data_size) +
               " were asked";
    if (s.parity_set != parity)
        return std::string("the server set parity ") + (s.parity_set <= 5 ? PARITY_NAMES[s.parity_set] : "?") +
               ", " + PARITY_NAMES[parity] + " was asked";
    if (s.stop_size_set != stop_size)
        return "the server set stop size " + std::to_string(s.stop_size_set) + ", " + std::to_string(stop_size) +
               " was asked";
    if (s.flow_set != COM_CONTROL_NO_FLOW) return "the server kept flow control on (" + std::to_string(s.flow_set) + ")";
    return "";
}

std::string missing(const Settings& s) {
    std::string list;
    auto add = [&](bool got, const char* what) {
        if (got) return;
        if (!list.empty()) list += ", ";
        list += what;
    };
    add(s.baud, "rate");
    add(s.data_size, "data bits");
    add(s.parity, "parity");
    add(s.stop_size, "stop bits");
    add(s.flow, "flow control");
    return list;
}

// The DCB values the callers give, as RFC 2217 numbers them; false for none it has.
bool format_values(int parity, int byte_size, int stop_bits, uint8_t* p, uint8_t* d, uint8_t* s) {
    if (byte_size < 5 || byte_size > 8) return false;
    if (parity < 0 || parity > 4) return false;  // none, odd, even, mark, space
    if (stop_bits != 0 && stop_bits != 2) return false;
    *d = (uint8_t)byte_size;
    *p = (uint8_t)(parity + 1);
    *s = stop_bits == 0 ? 1 : 2;
    return true;
}

// The connection ended while the port was opened: with the server's words, when it had
// any, asked again if the end lost them.
int ended_at_once(SerialPort& port, const PortAddress& a, bool closed, const std::string& why) {
    if (server_words(port.heard).empty()) {
        const std::string words = words_on_asking_again(a);
        if (!words.empty()) port.heard = words;
    }
    return fail_open(port, ERR_OPEN, closed ? closed_text(port) : failed_text(port, why));
}

int negotiate(SerialPort& port, const PortAddress& a, uint32_t baud, uint8_t parity, uint8_t data_size,
              uint8_t stop_size) {
    const double deadline = net_clock_ms() + NEGOTIATE_MS;
    std::string why;
    std::vector<uint8_t> opening;
    telnet_start(port.telnet, opening);
    if (send_all(port, opening, &why) != 0) return ended_at_once(port, a, false, why);
    const std::string raw = "socket://" + (a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host) +
                            ":" + std::to_string(a.tcp_port);
    bool agreed = false, asked = false;
    Settings settings;
    for (;;) {
        if (agreed && !asked) {
            // Everything at once, the line's lines too: a server on a pty cannot set DTR or
            // RTS and may never answer for them, so those answers are not awaited.
            std::vector<uint8_t> ask;
            telnet_com_command(COM_SET_BAUDRATE, baud, 4, ask);
            telnet_com_command(COM_SET_DATASIZE, data_size, 1, ask);
            telnet_com_command(COM_SET_PARITY, parity, 1, ask);
            telnet_com_command(COM_SET_STOPSIZE, stop_size, 1, ask);
            telnet_com_command(COM_SET_CONTROL, COM_CONTROL_NO_FLOW, 1, ask);
            telnet_com_command(COM_SET_CONTROL, COM_CONTROL_DTR_OFF, 1, ask);
            telnet_com_command(COM_SET_CONTROL, COM_CONTROL_RTS_OFF, 1, ask);
            // What the server holds from before this connection is no answer to anything.
            telnet_com_command(COM_PURGE_DATA, COM_PURGE_BOTH, 1, ask);
            if (send_all(port, ask, &why) != 0) return ended_at_once(port, a, false, why);
            asked = true;
        }
        if (asked && settings.all()) break;
        const int wait = net_left_ms(deadline);
        if (wait == 0) {
            if (!agreed)
                return fail_open(port, ERR_OPEN,
                                 "the server accepted the connection but did not answer the telnet negotiation "
                                 "within " + std::to_string(NEGOTIATE_MS / 1000) + " s");
            return fail_open(port, ERR_SET_STATE,
                             "the server did not confirm the " + missing(settings) + " within " +
                                 std::to_string(NEGOTIATE_MS / 1000) + " s");
        }
        TelnetOutput out;
        const int got = receive(port, wait, out, &why);
        if (got == SOCKET_CLOSED || got == SOCKET_FAILED) return ended_at_once(port, a, got == SOCKET_CLOSED, why);
        for (const TelnetEvent& e : out.events) {
            if (e.kind == TELNET_COM_PORT_AGREED) agreed = true;
            if (e.kind == TELNET_COM_PORT_REFUSED)
                return fail_open(port, ERR_SET_STATE,
                                 "the server refused COM-PORT-OPTION (RFC 2217), so the rate cannot be set: a plain "
                                 "telnet port? For a raw TCP bridge use " + raw);
            if (e.kind == TELNET_BINARY_REFUSED)
                return fail_open(port, ERR_SET_STATE,
                                 "the server refused BINARY (RFC 856), which the module's bytes need");
            if (e.kind == TELNET_COM_ANSWER) note_answer(e, settings);
        }
        // Bytes before the settings are in force, or from before the purge, answer nothing.
    }
    const std::string wrong = settings_mismatch(settings, baud, data_size, parity, stop_size);
    if (!wrong.empty()) return fail_open(port, ERR_SET_STATE, wrong);
    port.heard.clear();
    return 0;
}

}  // namespace

int net_open(SerialPort& port, const PortAddress& a, uint32_t baud, int parity, int byte_size, int stop_bits) {
    if (port.handle != PORT_EMPTY) return port_failed(ERR_OPEN, "the port is already open");
    uint8_t p = 0, d = 0, s = 0;
    if (a.kind == ADDRESS_RFC2217 && (baud == 0 || !format_values(parity, byte_size, stop_bits, &p, &d, &s)))
        return port_failed(ERR_SET_STATE, "no such line settings");
    std::string why;
    const intptr_t socket = socket_connect(a.host, a.tcp_port, CONNECT_MS, &why);
    if (socket == NO_SOCKET) return port_failed(ERR_OPEN, why);
    reset(port);
    port.handle = socket;
    port.name = network_address_text(a);
    port.backend = a.kind == ADDRESS_RFC2217 ? SERIAL_RFC2217 : SERIAL_SOCKET;
    port.read_mode = 0;
    if (port.backend == SERIAL_SOCKET) return 0;
    return negotiate(port, a, baud, p, d, s);
}

int net_close(SerialPort& port) {
    if (port.handle == PORT_EMPTY) return ERR_CLOSE;
    socket_close(port.handle);
    reset(port);
    return 0;
}

int net_write(SerialPort& port, const uint8_t* bytes, uint32_t length) {
    if (port.handle == PORT_EMPTY) return ERR_WRITE;
    std::string why;
    int result;
    if (port.backend == SERIAL_RFC2217) {
        // One frame, one send: its 0xFF bytes doubled, never split around them.
        std::vector<uint8_t> escaped;
        escaped.reserve(length + 8);
        telnet_escape(bytes, length, escaped);
        result = send_all(port, escaped, &why);
    } else {
        result = socket_send(port.handle, bytes, length, SEND_MS, &why);
    }
    if (result != 0) return port_failed(ERR_WRITE, port.name + ": " + failed_text(port, why));
    return 0;
}

int net_read(SerialPort& port, ReadChunk& chunk, int wait_ms) {
    chunk.count = 0;
    if (port.handle == PORT_EMPTY) return ERR_READ;
    // A negative wait is the window's tick read, as on a device.
    const double deadline = net_clock_ms() + (wait_ms < 0 ? 10 : wait_ms);
    std::string why;
    for (;;) {
        TelnetOutput out;
        const int got = receive(port, net_left_ms(deadline), out, &why);
        if (got == SOCKET_CLOSED) return port_failed(ERR_READ, port.name + ": " + closed_text(port));
        if (got == SOCKET_FAILED) return port_failed(ERR_READ, port.name + ": " + failed_text(port, why));
        if (!out.data.empty()) {
            // A read's raw bytes are at most a chunk, so their data bytes fit it.
            chunk.count = (uint32_t)out.data.size();
            for (uint32_t i = 0; i < chunk.count; ++i) chunk.data[i] = out.data[i];
            return 0;
        }
        // Telnet bytes alone are no bytes of the line: wait on for those.
        if (net_left_ms(deadline) == 0) return 0;
    }
}

double net_clock_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

int net_left_ms(double deadline) {
    const double left = deadline - net_clock_ms();
    return left <= 0 ? 0 : (int)left + 1;
}
