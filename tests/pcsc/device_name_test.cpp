#include <gtest/gtest.h>

#include "pcsc/device_name.h"

TEST(DeviceName, ReadsPathAndRate) {
    struct Case {
        const char* text;
        const char* path;
        uint32_t rate;
    } cases[] = {
        {"/dev/ttyUSB0:115200", "/dev/ttyUSB0", 115200},
        {"/dev/ttyUSB0", "/dev/ttyUSB0", 38400},  // no rate: the module's default
        {"/tmp/vmr410:4800", "/tmp/vmr410", 4800},
        {"/dev/serial/by-id/usb-FTDI:x:9600", "/dev/serial/by-id/usb-FTDI:x", 9600},
        // udev's names hold colons: only one of the six rates after the last is a rate.
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", 38400},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0:57600",
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", 57600},
        {"/dev/ttyUSB0:fast", "/dev/ttyUSB0:fast", 38400},
        {"/dev/ttyUSB0:1200", "/dev/ttyUSB0:1200", 38400},
        {"/dev/ttyUSB0:", "/dev/ttyUSB0:", 38400},
        // A path that itself ends in a rate is given with its rate after it.
        {"/dev/odd:9600:38400", "/dev/odd:9600", 38400},
        // A network port takes its rate as ?baud=RATE; its TCP port is no rate.
        {"rfc2217://127.0.0.1:2217", "rfc2217://127.0.0.1:2217", 38400},
        {"rfc2217://127.0.0.1:9600", "rfc2217://127.0.0.1:9600", 38400},
        {"rfc2217://[::1]:2217?baud=9600", "rfc2217://[::1]:2217?baud=9600", 9600},
        {"socket://localhost:7000", "socket://localhost:7000", 38400},
        {"socket://localhost:7000?baud=115200", "socket://localhost:7000?baud=115200", 115200},
        // As pcscd hands on a quoted value: its quotes and all.
        {"\"rfc2217://[::1]:2217?baud=9600\"", "rfc2217://[::1]:2217?baud=9600", 9600},
        {"\"/dev/ttyUSB0:4800\"", "/dev/ttyUSB0", 4800},
    };
    for (const Case& c : cases) {
        DeviceName name;
        std::string error;
        ASSERT_TRUE(parse_device_name(c.text, &name, &error)) << c.text << ": " << error;
        EXPECT_EQ(name.path, c.path) << c.text;
        EXPECT_EQ(name.rate, c.rate) << c.text;
    }
}

TEST(DeviceName, RefusesBadNamesSayingWhy) {
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"", "empty"},
        {":9600", "no device path"},
        {"rfc2217://127.0.0.1:2217:9600", "the TCP port '2217:9600' is not a number from 1 to 65535 (the rate is given as ?baud=RATE)"},
        {"rfc2217://127.0.0.1:2217?baud=1200", "the rate '1200' is not one of the module's: 115200, 57600, 38400, 19200, 9600 or 4800"},
        {"socket://127.0.0.1:7000?baud=4801", "the rate '4801' is not one of the module's"},
        {"telnet://127.0.0.1:23", "'telnet://' is no address form"},
    };
    for (const Case& c : cases) {
        DeviceName name;
        name.path = "untouched";
        std::string error;
        EXPECT_FALSE(parse_device_name(c.text, &name, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " gave: " << error;
        EXPECT_EQ(name.path, "untouched") << c.text;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one log line";
    }
    std::string error;
    DeviceName name;
    EXPECT_FALSE(parse_device_name(nullptr, &name, &error));
}

// A name too long is refused with a message: cut to fit, it would open what its start names.
TEST(DeviceName, RefusesANameTooLongRatherThanCutIt) {
    const std::string path = "/tmp/" + std::string(5000, 'x');
    DeviceName name;
    std::string error;
    EXPECT_FALSE(parse_device_name((path + ":9600").c_str(), &name, &error));
    EXPECT_NE(error.find("characters long"), std::string::npos) << error;
    const std::string fits = "/tmp/" + std::string(400, 'x');
    ASSERT_TRUE(parse_device_name((fits + ":9600").c_str(), &name, &error)) << error;
    EXPECT_EQ(name.path, fits);
}
