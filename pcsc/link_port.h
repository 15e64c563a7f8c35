// The ModulePort on the waiting link: the driver's one tie to the serial line.
#pragma once

#include <cstdint>
#include <string>

#include "host/reader_link.h"
#include "pcsc/module_port.h"

struct LinkPort {
    ReaderLink link{};
    std::string path;
    uint32_t rate = 0;
    bool open = false;
    // For the driver's log: how often the line failed (and was closed) and was opened
    // again, and the system's words for the last failure.
    unsigned failed = 0;
    unsigned reopened = 0;
    std::string error;
};

// Opens path at rate; 0, or non-zero with the system's reason in error.
int link_port_open(LinkPort& port, const std::string& path, uint32_t rate, std::string& error);
void link_port_close(LinkPort& port);
ModulePort link_port_module(LinkPort& port);
