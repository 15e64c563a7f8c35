// A slot on a fake module, its calls as hex text: the fixture of the slot tests, with the
// APDUs they share. The parameter is the module's `fallback_answers`.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_module.h"
#include "hex.h"
#include "pcsc/card_slot.h"

const char* const KEY_FF = "FF 82 00 00 06 FF FF FF FF FF FF";
const char* const AUTH_4 = "FF 86 00 00 05 01 00 04 60 00";
const char* const SELECT_PPSE = "00 A4 04 00 0E 31 50 41 59 2E 53 59 53 2E 44 44 46 30 31 00";

class SlotFixture : public ::testing::TestWithParam<bool> {
protected:
    FakeModule module;
    CardSlot slot;

    // The answer to an APDU; the result in *result, or expected to be SLOT_OK.
    std::string send(const std::string& apdu, SlotResult* result = nullptr) {
        const std::vector<uint8_t> bytes = hex(apdu);
        uint8_t out[300];
        uint32_t n = 0;
        const SlotResult r = slot_transmit(slot, bytes.data(), (uint32_t)bytes.size(), out, &n);
        if (result) *result = r;
        else EXPECT_EQ(r, SLOT_OK) << apdu;
        return text(out, n);
    }
    bool present() {
        bool p = false;
        EXPECT_EQ(slot_presence(slot, &p), SLOT_OK);
        return p;
    }
};
