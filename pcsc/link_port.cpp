// Commands through link_command. A line that failed is closed and opened again at the
// next command, so that a device that came back (a new pty behind the same link, a
// re-plugged adapter) is used again without restarting pcscd.
#include "pcsc/link_port.h"

#include <cstring>

namespace {

void command(void* context, uint8_t code, const uint8_t* data, uint32_t count, int timeout_ms,
             ModuleAnswer* answer) {
    LinkPort& port = *static_cast<LinkPort*>(context);
    *answer = ModuleAnswer{};
    if (!port.open) {
        if (link_port_open(port, port.path, port.rate, port.error) != 0) {
            answer->result = PORT_FAILED;
            return;
        }
        ++port.reopened;
    }
    const LinkAnswer a = link_command(port.link, code, data, count, timeout_ms);
    switch (a.result) {
    case LINK_ANSWER:
        if (a.data.size() > MAX_ANSWER_DATA) {
            answer->result = PORT_FAILED;
            return;
        }
        answer->result = PORT_ANSWER;
        answer->status = a.status;
        answer->count = (uint32_t)a.data.size();
        if (!a.data.empty()) memcpy(answer->data, a.data.data(), a.data.size());
        return;
    case LINK_TIMEOUT:
        // Its answer may still come: the link's next command waits for a quiet line first
        // and drops what came, so nothing is waited for here.
        answer->result = PORT_TIMEOUT;
        return;
    case LINK_PORT_ERROR:
        port.error = port_error_text();
        ++port.failed;
        link_port_close(port);
        answer->result = PORT_FAILED;
        return;
    default:
        answer->result = PORT_FAILED;
        return;
    }
}

double now_ms(void*) { return link_clock_ms(); }

}  // namespace

int link_port_open(LinkPort& port, const std::string& path, uint32_t rate, std::string& error) {
    port.path = path;
    port.rate = rate;
    const int result = link_open(port.link, path.c_str(), rate, error);
    port.open = result == 0;
    return result;
}

void link_port_close(LinkPort& port) {
    if (port.open) link_close(port.link);
    port.open = false;
}

ModulePort link_port_module(LinkPort& port) { return ModulePort{&port, command, now_ms}; }
