// The messages the tools give when a port they were named cannot be used: each
// names the input, says why, and what to do.
#pragma once

#include <cstdint>
#include <string>

// Why PORT could not be opened at BAUD: code is link_open's (the serial layer's ERR_ code),
// reason the system's words, device what COM1..COM4 means on this system ("" when PORT is a
// path). "cannot open /dev/ttyUSB9: No such file or directory", "/dev/null is no serial
// port (Inappropriate ioctl for device): -p takes a serial device such as /dev/ttyUSB0",
// "cannot open COM2 (here /dev/ttyS1; set VMR410_COM2 to use another device): ...".
std::string port_open_message(const std::string& port, uint32_t baud, int code,
                              const std::string& reason, const std::string& device);
// The same for a port as the tools take it: COM1..COM4 looked up on this system.
std::string port_open_message(const std::string& port, uint32_t baud, int code,
                              const std::string& reason);
