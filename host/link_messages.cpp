/*
 * Words the failure to open a serial port. The overload without a device looks up what a COM name
 * stands for, then hands over to the other, which puts the name together first and lets the code
 * choose the sentence around it.
 */
#include "host/link_messages.h"

#include "host/reader_link.h"
#include "serial/serial_port.h"

std::string port_open_message(const std::string& port, uint32_t baud, int code,
                              const std::string& reason, const std::string& device) {
    std::string name = port;
    int n = 0;
    // On Windows COMn is the device itself; elsewhere say which device it stands for.
    if (!device.empty() && device.compare(0, 4, "\\\\.\\") != 0 && link_port_number(port.c_str(), &n))
        name += " (here " + device + "; set VMR410_COM" + std::to_string(n) + " to use another device)";
    switch (code) {
    case ERR_GET_STATE:
        return name + " is no serial port (" + reason + "): -p takes a serial device such as " +
               "/dev/ttyUSB0 or COM3";
    case ERR_SET_STATE:  // the device refused the line settings
        return "cannot open " + name + " at " + std::to_string(baud) + " baud, 8N1: " + reason;
    // Any other code ends here, so the system's reason is still shown.
    default: return "cannot open " + name + ": " + reason;
    }
}

std::string port_open_message(const std::string& port, uint32_t baud, int code,
                              const std::string& reason) {
    int n = 0;
    // A path leaves device empty, which keeps the "(here ...)" note out of the message.
    const std::string device = link_port_number(port.c_str(), &n) ? port_device_path(n) : "";
    return port_open_message(port, baud, code, reason, device);
}
