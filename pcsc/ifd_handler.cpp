// The IFD handler entry points pcscd calls (API version 3). Each reader pcscd configures
// is one channel: its DEVICENAME's line and the card slot on it. The decisions are in
// card_slot; this file carries pcscd's calls to them and their results back.
// The header declares the entry points without C linkage; pcscd looks them up by their C names.
extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include <cstring>
#include <mutex>
#include <string>

#include "pcsc/card_slot.h"
#include "pcsc/device_name.h"
#include "pcsc/driver_log.h"
#include "pcsc/link_port.h"

namespace {

enum { MAX_CHANNELS = 16 };  // readers pcscd may give this driver

struct Channel {
    bool used = false;
    DWORD lun = 0;
    std::mutex lock;  // pcscd serialises a reader's calls; this also covers close
    LinkPort line;
    CardSlot slot;
};

struct Driver {
    std::mutex lock;  // finding and taking channels
    Channel channels[MAX_CHANNELS];
};

Driver& driver() {
    static Driver d;
    return d;
}

// One reader, one slot: the slot number in the low 16 bits is always 0.
DWORD reader_of(DWORD lun) { return lun >> 16; }

Channel* find_channel(DWORD lun) {
    Driver& d = driver();
    std::lock_guard<std::mutex> hold(d.lock);
    for (Channel& c : d.channels)
        if (c.used && reader_of(c.lun) == reader_of(lun)) return &c;
    return nullptr;
}

RESPONSECODE to_ifd(SlotResult r) {
    switch (r) {
    case SLOT_OK: return IFD_SUCCESS;
    case SLOT_NO_CARD: return IFD_ICC_NOT_PRESENT;
    case SLOT_TIMEOUT: return IFD_RESPONSE_TIMEOUT;
    default: return IFD_COMMUNICATION_ERROR;
    }
}

RESPONSECODE give_bytes(const uint8_t* bytes, DWORD n, PDWORD length, PUCHAR value) {
    if (*length < n) return IFD_ERROR_INSUFFICIENT_BUFFER;
    memcpy(value, bytes, n);
    *length = n;
    return IFD_SUCCESS;
}

}  // namespace

// The entry points are the library's only visible symbols (everything else is built hidden).
#pragma GCC visibility push(default)
extern "C" {

RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    ::DeviceName name;
    std::string error;
    if (!parse_device_name(DeviceName, &name, &error)) {
        driver_log(DRIVER_LOG_ERROR, "%s; no reader", error.c_str());
        return IFD_COMMUNICATION_ERROR;
    }
    Channel* channel = nullptr;
    {
        Driver& d = driver();
        std::lock_guard<std::mutex> hold(d.lock);
        for (Channel& c : d.channels) {
            if (c.used && reader_of(c.lun) == reader_of(Lun)) return IFD_COMMUNICATION_ERROR;
            if (!c.used && channel == nullptr) channel = &c;
        }
        if (channel == nullptr) {
            driver_log(DRIVER_LOG_ERROR, "DEVICENAME '%s': at most %d readers; no reader",
                       DeviceName, MAX_CHANNELS);
            return IFD_COMMUNICATION_ERROR;
        }
        channel->used = true;
        channel->lun = Lun;
    }
    std::lock_guard<std::mutex> hold(channel->lock);
    if (link_port_open(channel->line, name.path, name.rate, error) != 0) {
        driver_log(DRIVER_LOG_ERROR, "DEVICENAME '%s': cannot open %s: %s; no reader",
                   DeviceName, name.path.c_str(), error.c_str());
        std::lock_guard<std::mutex> take(driver().lock);
        channel->used = false;
        return IFD_NO_SUCH_DEVICE;
    }
    slot_init(channel->slot, link_port_module(channel->line), name.rate);
    if (name.rate_given)
        driver_log(DRIVER_LOG_INFO,
                   "reader on %s at %u baud (the rate from DEVICENAME's last ':'; a path that itself ends "
                   "in :%u is given as %s:%u:%u)",
                   name.path.c_str(), (unsigned)name.rate, (unsigned)name.rate, name.path.c_str(),
                   (unsigned)name.rate, (unsigned)DEFAULT_LINE_RATE);
    else
        driver_log(DRIVER_LOG_INFO, "reader on %s at %u baud", name.path.c_str(), (unsigned)name.rate);
    return IFD_SUCCESS;
}

RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    (void)Lun;
    driver_log(DRIVER_LOG_ERROR, "CHANNELID %lu: give the device as DEVICENAME PATH:RATE instead; no reader",
               (unsigned long)Channel);
    return IFD_NOT_SUPPORTED;
}

RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    Channel* channel = find_channel(Lun);
    if (channel == nullptr) return IFD_COMMUNICATION_ERROR;
    {
        std::lock_guard<std::mutex> hold(channel->lock);
        slot_power_down(channel->slot);
        link_port_close(channel->line);
    }
    std::lock_guard<std::mutex> hold(driver().lock);
    channel->used = false;
    return IFD_SUCCESS;
}

RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    Channel* channel = find_channel(Lun);
    if (channel == nullptr) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> hold(channel->lock);
    const CardSlot& slot = channel->slot;
    uint8_t one;
    switch (Tag) {
    case TAG_IFD_ATR:
    case SCARD_ATTR_ATR_STRING:
        if (!slot.powered) {
            *Length = 0;
            return IFD_SUCCESS;
        }
        return give_bytes(slot.atr, slot.atr_count, Length, Value);
    case TAG_IFD_SLOTS_NUMBER:
        one = 1;
        return give_bytes(&one, 1, Length, Value);
    case TAG_IFD_SIMULTANEOUS_ACCESS:
        one = MAX_CHANNELS;
        return give_bytes(&one, 1, Length, Value);
    case TAG_IFD_THREAD_SAFE:  // one call at a time, whichever reader
    case TAG_IFD_SLOT_THREAD_SAFE:
        one = 0;
        return give_bytes(&one, 1, Length, Value);
    default:
        return IFD_ERROR_TAG;
    }
}

RESPONSECODE IFDHSetCapabilities(DWORD Lun, DWORD Tag, DWORD Length, PUCHAR Value) {
    (void)Lun, (void)Tag, (void)Length, (void)Value;
    return IFD_NOT_SUPPORTED;
}

RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR Flags, UCHAR PTS1,
                                       UCHAR PTS2, UCHAR PTS3) {
    (void)Flags, (void)PTS1, (void)PTS2, (void)PTS3;
    if (find_channel(Lun) == nullptr) return IFD_COMMUNICATION_ERROR;
    // The ATRs announce T=1; T=0 runs on the same exchange. Nothing to negotiate.
    if (Protocol == SCARD_PROTOCOL_T1 || Protocol == SCARD_PROTOCOL_T0) return IFD_SUCCESS;
    return IFD_PROTOCOL_NOT_SUPPORTED;
}

RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    Channel* channel = find_channel(Lun);
    if (channel == nullptr) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> hold(channel->lock);
    CardSlot& slot = channel->slot;
    DWORD capacity = AtrLength ? *AtrLength : 0;
    if (AtrLength) *AtrLength = 0;
    switch (Action) {
    case IFD_POWER_DOWN:
        slot_power_down(slot);
        return IFD_SUCCESS;
    case IFD_RESET:
        slot_power_down(slot);
        [[fallthrough]];
    case IFD_POWER_UP: {
        const SlotResult r = slot_power_up(slot);
        if (r == SLOT_NO_CARD || r == SLOT_CARD_ERROR) return IFD_ERROR_POWER_ACTION;
        if (r != SLOT_OK) return to_ifd(r);
        if (Atr == nullptr || capacity < slot.atr_count) return IFD_ERROR_INSUFFICIENT_BUFFER;
        memcpy(Atr, slot.atr, slot.atr_count);
        *AtrLength = slot.atr_count;
        return IFD_SUCCESS;
    }
    default:
        return IFD_NOT_SUPPORTED;
    }
}

RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer,
                               DWORD TxLength, PUCHAR RxBuffer, PDWORD RxLength,
                               PSCARD_IO_HEADER RecvPci) {
    (void)SendPci, (void)RecvPci;
    const DWORD capacity = *RxLength;
    *RxLength = 0;
    Channel* channel = find_channel(Lun);
    if (channel == nullptr) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> hold(channel->lock);
    uint8_t answer[MAX_ANSWER_DATA + 2];
    uint32_t n = 0;
    const SlotResult r = slot_transmit(channel->slot, TxBuffer, (uint32_t)TxLength, answer, &n);
    if (r != SLOT_OK) return to_ifd(r);
    if (capacity < n) return IFD_ERROR_INSUFFICIENT_BUFFER;
    memcpy(RxBuffer, answer, n);
    *RxLength = n;
    return IFD_SUCCESS;
}

RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer, DWORD TxLength,
                         PUCHAR RxBuffer, DWORD RxLength, LPDWORD pdwBytesReturned) {
    (void)TxBuffer, (void)TxLength, (void)RxBuffer, (void)RxLength;
    if (pdwBytesReturned) *pdwBytesReturned = 0;
    if (find_channel(Lun) == nullptr) return IFD_COMMUNICATION_ERROR;
    // Clients ask for the reader's features (PIN pad and the like): it has none.
    if (dwControlCode == CM_IOCTL_GET_FEATURE_REQUEST) return IFD_SUCCESS;
    return IFD_ERROR_NOT_SUPPORTED;
}

RESPONSECODE IFDHICCPresence(DWORD Lun) {
    Channel* channel = find_channel(Lun);
    if (channel == nullptr) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> hold(channel->lock);
    bool present = false;
    const SlotResult r = slot_presence(channel->slot, &present);
    if (r != SLOT_OK) return IFD_COMMUNICATION_ERROR;
    return present ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
}

}  // extern "C"
#pragma GCC visibility pop
