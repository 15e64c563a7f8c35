// DEVICENAME: "PATH" or "PATH:RATE".
#include "pcsc/device_name.h"

#include <cstring>

#include "serial/baud_rates.h"

namespace {

// With three names the result reads "a, b or c": i = 1 adds ", " and i = 2, the last, adds " or ".
std::string rate_list() {
    std::string list;
    for (int i = 0; i < BAUD_CHOICE_COUNT; ++i) {
        if (i > 0) list += i + 1 == BAUD_CHOICE_COUNT ? " or " : ", ";
        list += BAUD_NAMES[i];
    }
    return list;
}

}  // namespace

bool parse_device_name(const char* text, DeviceName* out, std::string* error) {
    if (text == nullptr || *text == '\0') {
        *error = "DEVICENAME is empty: give the serial device, as /dev/ttyUSB0:115200";
        return false;
    }
    // Splitting at the last colon keeps earlier ones in the path: "/dev/a:b:9600" gives "/dev/a:b"
    // and 9600. Without a rate, "/dev/a:b" is refused, since "b" is read as one.
    const char* colon = strrchr(text, ':');
    std::string path = colon ? std::string(text, colon - text) : std::string(text);
    uint32_t rate = DEFAULT_LINE_RATE;
    if (colon != nullptr) {
        const char* digits = colon + 1;
        const size_t n = strlen(digits);
        // Seven digits reach at most 9999999, so value cannot overflow 32 bits; a trailing colon
        // (n = 0) is refused too.
        bool number = n > 0 && n <= 7;
        uint32_t value = 0;
        for (size_t i = 0; number && i < n; ++i) {
            if (digits[i] < '0' || digits[i] > '9') number = false;
            else value = value * 10 + (uint32_t)(digits[i] - '0');
        }
        if (!number) {
            *error = std::string("DEVICENAME '") + text + "': the rate '" + digits +
                     "' is not a number (" + rate_list() + ")";
            return false;
        }
        if (!is_baud_choice(value)) {
            *error = std::string("DEVICENAME '") + text + "': the rate " + digits +
                     " is not one of the module's: " + rate_list();
            return false;
        }
        rate = value;
    }
    // Reached by ":9600", for example, once its rate has passed.
    if (path.empty()) {
        *error = std::string("DEVICENAME '") + text + "': no device path before the rate";
        return false;
    }
    // Written only after every check, so a failure leaves out untouched.
    out->path = path;
    out->rate = rate;
    return true;
}
