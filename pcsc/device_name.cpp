// DEVICENAME: "PATH", "PATH:RATE", or a network address with its rate as ?baud=RATE.
#include "pcsc/device_name.h"

#include <cstring>

#include "serial/baud_rates.h"
#include "serial/port_address.h"

namespace {

// The part after the last ':' is a rate only when it is one of the module's six: udev's
// names (/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0) hold colons of their own.
bool split_rate(const std::string& text, std::string* path, uint32_t* rate) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string digits = text.substr(colon + 1);
    for (uint32_t choice = 0; choice < BAUD_CHOICE_COUNT; ++choice) {
        if (digits != BAUD_NAMES[choice]) continue;
        *path = text.substr(0, colon);
        *rate = BAUD_RATES[choice];
        return true;
    }
    return false;
}

}  // namespace

bool parse_device_name(const char* text, DeviceName* out, std::string* error) {
    if (text == nullptr || *text == '\0') {
        *error = "DEVICENAME is empty: give the serial device, as /dev/ttyUSB0:115200, or "
                 "rfc2217://HOST:PORT?baud=115200";
        return false;
    }
    std::string name = text;
    // pcscd's reader.conf takes '?', '[' and ']' only inside double quotes, and hands the
    // quotes on with the value: DEVICENAME "rfc2217://[::1]:2217?baud=115200".
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    std::string path = name;
    uint32_t rate = DEFAULT_LINE_RATE;
    bool rate_given = false;
    PortAddress address;
    std::string why;
    if (name.find("://") == std::string::npos) rate_given = split_rate(name, &path, &rate);
    if (path.empty()) {
        *error = "DEVICENAME '" + name + "': no device path before the rate";
        return false;
    }
    if (!parse_port_address(path, &address, &why)) {
        *error = "DEVICENAME: " + why;
        return false;
    }
    if (address.baud != 0) rate = address.baud;
    out->path = path;
    out->rate = rate;
    out->rate_given = rate_given;
    return true;
}
