// What the driver's logic needs of the reader module: one command out, its answer back,
// and a clock. The driver binds it to the waiting link (link_port.cpp); the tests to a fake.
#pragma once

#include <cstdint>

enum PortResult {
    PORT_ANSWER = 0,   // a good frame: status and data are set
    PORT_TIMEOUT = 1,  // no answer within the time-out (the link is put back in step)
    PORT_FAILED = 2,   // the line failed, or the answer's frame was damaged
};

enum : uint32_t { MAX_ANSWER_DATA = 256 };

struct ModuleAnswer {
    int result = PORT_FAILED;  // PortResult
    uint8_t status = 0;        // PORT_ANSWER only; 0 is success
    uint32_t count = 0;        // data bytes after the status
    uint8_t data[MAX_ANSWER_DATA] = {};
};

struct ModulePort {
    void* context;
    // Sends code and count data bytes, waits up to timeout_ms for the answer.
    void (*command)(void* context, uint8_t code, const uint8_t* data, uint32_t count,
                    int timeout_ms, ModuleAnswer* answer);
    double (*now_ms)(void* context);  // a steady clock
};
