/*
 * Checks that a device name of the form path:rate is split into its path and baud rate, or refused
 * with a reason. One table holds names that must parse, the other names that must fail with a
 * given phrase in the error. A refusal must also leave the caller's DeviceName as it was.
 */
#include <gtest/gtest.h>

#include "pcsc/device_name.h"

// The rate follows the last colon, so the path may hold colons itself: "usb-FTDI:x:9600" splits
// before 9600 and keeps ":x".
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
    // Signs, trailing spaces and a value too big for 32 bits, such as 12345678901, count as no
    // number. 1200 and 0 are numbers, but not rates the module has.
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"", "empty"},
        {"/dev/ttyUSB0:", "is not a number"},
        {"/dev/ttyUSB0:fast", "'fast' is not a number"},
        {"/dev/ttyUSB0:-9600", "is not a number"},
        {"/dev/ttyUSB0:115200 ", "is not a number"},
        {"/dev/ttyUSB0:12345678901", "is not a number"},
        {"/dev/ttyUSB0:1200", "1200 is not one of the module's: 115200, 57600, 38400, 19200, 9600 or 4800"},
        {"/dev/ttyUSB0:230400", "not one of"},
        {"/dev/ttyUSB0:0", "not one of"},
        {":9600", "no device path"},
    };
    for (const Case& c : cases) {
        DeviceName name;
        // A marker that a parser writing its result before all checks have passed would overwrite.
        name.path = "untouched";
        std::string error;
        EXPECT_FALSE(parse_device_name(c.text, &name, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " gave: " << error;
        EXPECT_EQ(name.path, "untouched") << c.text;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one log line";
    }
    std::string error;
    DeviceName name;
    // A null name must be refused without being read.
    EXPECT_FALSE(parse_device_name(nullptr, &name, &error));
}
