// The frames the command-line tool and the window send for the same inputs: the tool's
// command line on one side, the window's field texts before the button press on the
// other, and the frame both must put on the line. Read by the tool's native tests and by
// the window's tests.
#pragma once

#include <cstdint>

struct SharedFrameCase {
    const char* words;  // the tool's command and arguments
    uint8_t code;       // the command, and with it the window's button
    // The window's input fields (nullptr: the start value) ...
    const char* block;
    const char* key;
    const char* write_data;
    const char* send;
    // ... and its read-only fields UID, PUPI and Type B ISO14443-4 byte: what earlier
    // answers left there, or (where the tool's command line names them) those values.
    const char* uid;
    const char* pupi;
    const char* b_iso4;
    const char* frame;  // hex
};

#define SHARED_APDU "00 A4 04 00 0E 31 50 41 59 2E 53 59 53 2E 44 44 46 30 31"

const SharedFrameCase SHARED_FRAME_CASES[] = {
    {"reqa", 0x21, nullptr, nullptr, nullptr, nullptr, "", "", "", "02 01 21 DD"},
    {"WUPA", 0x22, nullptr, nullptr, nullptr, nullptr, "", "", "", "02 01 22 DC"},
    {"select", 0x24, nullptr, nullptr, nullptr, nullptr, "", "", "", "02 01 24 DA"},
    {"hlta", 0x23, nullptr, nullptr, nullptr, nullptr, "", "", "", "02 01 23 DB"},
    {"rats", 0x25, nullptr, nullptr, nullptr, nullptr, "", "", "", "02 01 25 D9"},
    {"deselect", 0x61, nullptr, nullptr, nullptr, nullptr, "", "", "", "02 01 61 9D"},
    {"auth 4", 0x26, "04", nullptr, nullptr, nullptr, "A4 3B 1C 72 ", "", "",
     "02 0D 26 60 04 3C 5A 7E 91 B4 D2 A4 3B 1C 72 D0"},
    {"auth 0x3F FFFFFFFFFFFF 01020304", 0x26, "3F", "FF FF FF FF FF FF", nullptr, nullptr,
     "01 02 03 04 ", "", "", "02 0D 26 60 3F FF FF FF FF FF FF 01 02 03 04 29"},
    // No SELECT yet: the UID slot keeps its zeros.
    {"auth 1", 0x26, "01", nullptr, nullptr, nullptr, "", "", "",
     "02 0D 26 60 01 3C 5A 7E 91 B4 D2 00 00 00 00 40"},
    {"read 4", 0x27, "04", nullptr, nullptr, nullptr, "", "", "", "02 02 27 04 D2"},
    {"read 63", 0x27, "3F", nullptr, nullptr, nullptr, "", "", "", "02 02 27 3F 97"},
    {"write 4 00112233445566778899AABBCCDDEEFF", 0x28, "04", nullptr,
     "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", nullptr, "", "", "",
     "02 12 28 04 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF C9"},
    {"readcard 1", 0x32, "01", nullptr, nullptr, nullptr, "", "", "",
     "02 09 32 60 01 3C 5A 7E 91 B4 D2 38"},
    {"readcard 2 A0A1A2A3A4A5", 0x32, "02", "A0 A1 A2 A3 A4 A5", nullptr, nullptr, "", "", "",
     "02 09 32 60 02 A0 A1 A2 A3 A4 A5 93"},
    {"exchange 00A404000E315041592E5359532E4444463031", 0x60, nullptr, nullptr, nullptr,
     SHARED_APDU, "", "", "",
     "02 14 60 00 A4 04 00 0E 31 50 41 59 2E 53 59 53 2E 44 44 46 30 31 30"},
    {"reqb", 0x51, nullptr, nullptr, nullptr, nullptr, "", "", "", "02 01 51 AD"},
    {"wupb", 0x52, nullptr, nullptr, nullptr, nullptr, "", "", "", "02 01 52 AC"},
    {"attrib", 0x53, nullptr, nullptr, nullptr, nullptr, "", "3F 9A 52 E6 ", "81 ",
     "02 06 53 3F 9A 52 E6 81 14"},
    {"attrib 01020304 05", 0x53, nullptr, nullptr, nullptr, nullptr, "", "01 02 03 04 ", "05 ",
     "02 06 53 01 02 03 04 05 97"},
    {"hltb", 0x54, nullptr, nullptr, nullptr, nullptr, "", "3F 9A 52 E6 ", "", "02 05 54 3F 9A 52 E6 95"},
    {"hltb 01020304", 0x54, nullptr, nullptr, nullptr, nullptr, "", "01 02 03 04 ", "",
     "02 05 54 01 02 03 04 9C"},
};
