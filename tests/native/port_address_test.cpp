#include <gtest/gtest.h>

#include "serial/port_address.h"

TEST(PortAddress, ReadsEachForm) {
    struct Case {
        const char* text;
        int kind;
        const char* path;
        int number;
        const char* host;
        uint16_t port;
        uint32_t baud;
    } cases[] = {
        {"/dev/ttyUSB0", ADDRESS_DEVICE, "/dev/ttyUSB0", 0, "", 0, 0},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", ADDRESS_DEVICE,
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", 0, "", 0, 0},
        {"COM7", ADDRESS_DEVICE, "COM7", 0, "", 0, 0},  // a Windows port, not the window's
        {"\\\\.\\COM12", ADDRESS_DEVICE, "\\\\.\\COM12", 0, "", 0, 0},
        {"C:\\dev\\x", ADDRESS_DEVICE, "C:\\dev\\x", 0, "", 0, 0},
        {"com3", ADDRESS_WINDOW, "", 3, "", 0, 0},
        {"COM1", ADDRESS_WINDOW, "", 1, "", 0, 0},
        {"rfc2217://127.0.0.1:2217", ADDRESS_RFC2217, "", 0, "127.0.0.1", 2217, 0},
        {"rfc2217://lab-7.example:4001?baud=9600", ADDRESS_RFC2217, "", 0, "lab-7.example", 4001, 9600},
        {"RFC2217://localhost:1/", ADDRESS_RFC2217, "", 0, "localhost", 1, 0},
        {"rfc2217://[::1]:2217?baud=115200", ADDRESS_RFC2217, "", 0, "::1", 2217, 115200},
        {"socket://[fe80::1:2]:65535", ADDRESS_SOCKET, "", 0, "fe80::1:2", 65535, 0},
        {"socket://10.0.0.2:7000", ADDRESS_SOCKET, "", 0, "10.0.0.2", 7000, 0},
        // socket:// sets nothing: the rate its server's line runs at, for the link's timing.
        {"socket://10.0.0.2:7000?baud=9600", ADDRESS_SOCKET, "", 0, "10.0.0.2", 7000, 9600},
    };
    for (const Case& c : cases) {
        PortAddress a;
        std::string error;
        ASSERT_TRUE(parse_port_address(c.text, &a, &error)) << c.text << ": " << error;
        EXPECT_EQ(a.kind, c.kind) << c.text;
        EXPECT_EQ(a.path, c.path) << c.text;
        EXPECT_EQ(a.number, c.number) << c.text;
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.tcp_port, c.port) << c.text;
        EXPECT_EQ(a.baud, c.baud) << c.text;
    }
}

TEST(PortAddress, RefusesBadAddressesNamingThePartAndTheForm) {
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"", "the port is empty: give a device path"},
        {"telnet://127.0.0.1:23", "'telnet://' is no address form the tools take"},
        {"tcp://h:1", "'tcp://' is no address form"},
        {"rfc2217://", "names no host: give rfc2217://HOST:PORT[?baud=RATE]"},
        {"rfc2217://127.0.0.1", "has no TCP port after the host"},
        {"rfc2217://127.0.0.1:", "has no TCP port after the host"},
        {"rfc2217://:2217", "names no host"},
        {"rfc2217://127.0.0.1:0", "the TCP port '0' is not a number from 1 to 65535"},
        {"rfc2217://127.0.0.1:65536", "'65536' is not a number from 1 to 65535"},
        {"rfc2217://127.0.0.1:http", "'http' is not a number"},
        {"rfc2217://127.0.0.1:2217:9600", "(the rate is given as ?baud=RATE)"},
        {"rfc2217://::1:2217", "an IPv6 address goes in brackets: rfc2217://[::1:2217]:PORT"},
        {"rfc2217://[::1:2217", "has no closing ']'"},
        {"rfc2217://[::1]", "has no TCP port"},
        {"rfc2217://[zz::1]:2", "'zz::1' is no IPv6 address"},
        {"rfc2217://h st:2217", "'h st' is no host name or address"},
        {"rfc2217://h/x:2217", "has a path after the host"},
        {"rfc2217://h:2217?baud=1200", "the rate '1200' is not one of the module's: 115200, 57600, 38400, 19200, 9600 or 4800"},
        {"rfc2217://h:2217?baud=", "the rate '' is not one of"},
        {"rfc2217://h:2217?speed=9600", "'speed=9600' is no setting this address takes: give ?baud=RATE"},
        {"socket://h:7000?baud=1200", "the rate '1200' is not one of the module's"},
        {"socket://h", "give socket://HOST:PORT[?baud=RATE]"},
        {"/dev/tty\x01USB0", "holds a control character"},
    };
    for (const Case& c : cases) {
        PortAddress a;
        a.path = "untouched";
        std::string error;
        EXPECT_FALSE(parse_port_address(c.text, &a, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " gave: " << error;
        EXPECT_EQ(a.path, "untouched") << c.text;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.text;
    }
}

// The longest name is taken whole; one character more is refused, never cut to fit.
TEST(PortAddress, TakesALongPathWholeAndRefusesOneTooLong) {
    const std::string longest = "/tmp/" + std::string(PORT_ADDRESS_MAX - 5, 'x');
    PortAddress a;
    std::string error;
    ASSERT_TRUE(parse_port_address(longest, &a, &error)) << error;
    EXPECT_EQ(a.path, longest);
    EXPECT_FALSE(parse_port_address(longest + "y", &a, &error));
    EXPECT_NE(error.find("is 4096 characters long; at most 4095"), std::string::npos) << error;
}

TEST(PortAddress, NamesANetworkAddressCanonically) {
    PortAddress a;
    std::string error;
    ASSERT_TRUE(parse_port_address("RFC2217://[::1]:2217?baud=9600", &a, &error));
    EXPECT_EQ(network_address_text(a), "rfc2217://[::1]:2217");
    ASSERT_TRUE(parse_port_address("socket://127.0.0.1:7", &a, &error));
    EXPECT_EQ(network_address_text(a), "socket://127.0.0.1:7");
}
