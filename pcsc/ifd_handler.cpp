// The IFD handler entry points pcscd calls (API version 3). Each reader pcscd configures
// is one channel: its DEVICENAME's line and the card slot on it. The decisions are in
// card_slot; this file carries pcscd's calls to them and their results back.
// The header declares the entry points without C linkage; pcscd looks them up by their C names.
extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include <errno.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "pcsc/card_slot.h"
#include "pcsc/device_name.h"
#include "pcsc/driver_log.h"
#include "pcsc/link_port.h"
#include "pcsc/slot_reason.h"
#include "vmr410_version.h"

namespace {

// Also reported as a single byte by IFDHGetCapabilities, so it must stay below 256.
enum { MAX_CHANNELS = 16 };  // readers pcscd may give this driver

// Everything of a reader is its channel's, under its channel's lock; the table's lock only
// finds and takes channels. So the driver is thread safe across readers (pcscd then runs
// each reader's calls apart from the others'), and one silent line holds up only its own.
struct Channel {
    bool used = false;
    DWORD lun = 0;
    std::mutex lock;  // pcscd serialises a reader's calls; this also covers close
    LinkPort line;
    CardSlot slot;
    // For the log: the reader's name and what it last said.
    std::string name;             // "DEVICENAME (lun N)"
    bool presence_failing = false;
    bool reported_present = false;
    unsigned line_failed = 0;     // LinkPort counts already logged
    unsigned line_reopened = 0;
};

struct Driver {
    std::mutex lock;  // finding and taking channels
    Channel channels[MAX_CHANNELS];
};

// Built at the first call; C++ makes that initialisation happen once even if threads race for it.
Driver& driver() {
    static Driver d;
    return d;
}

// One reader, one slot: the slot number in the low 16 bits is always 0.
DWORD reader_of(DWORD lun) { return lun >> 16; }

// Compares only the high 16 bits, so 0x00020000 and 0x00020001 find the same channel. The driver's
// lock is released on return, before the caller takes the channel's lock.
Channel* find_channel(DWORD lun) {
    Driver& d = driver();
    std::lock_guard<std::mutex> hold(d.lock);
    for (Channel& c : d.channels)
        if (c.used && reader_of(c.lun) == reader_of(lun)) return &c;
    return nullptr;
}

// Whatever has no case of its own, SLOT_CARD_ERROR included, becomes a communication error.
RESPONSECODE to_ifd(SlotResult r) {
    switch (r) {
    case SLOT_OK: return IFD_SUCCESS;
    case SLOT_NO_CARD: return IFD_ICC_NOT_PRESENT;
    case SLOT_TIMEOUT: return IFD_RESPONSE_TIMEOUT;
    default: return IFD_COMMUNICATION_ERROR;
    }
}

// Every attribute goes out through here: never more than the caller's buffer holds.
RESPONSECODE give_bytes(const void* bytes, DWORD n, PDWORD length, PUCHAR value) {
    if (length == nullptr || value == nullptr || *length < n) return IFD_ERROR_INSUFFICIENT_BUFFER;
    memcpy(value, bytes, n);
    *length = n;
    return IFD_SUCCESS;
}

RESPONSECODE give_byte(uint8_t byte, PDWORD length, PUCHAR value) { return give_bytes(&byte, 1, length, value); }

// A DWORD attribute, in the host's order as PC/SC gives them.
RESPONSECODE give_dword(uint32_t word, PDWORD length, PUCHAR value) {
    return give_bytes(&word, sizeof word, length, value);
}

// A text attribute with its terminating NUL, as pcsc-lite's own drivers give them.
RESPONSECODE give_text(const char* text, PDWORD length, PUCHAR value) {
    return give_bytes(text, (DWORD)strlen(text) + 1, length, value);
}

void channel_log(const Channel& c, int priority, const char* format, ...) __attribute__((format(printf, 3, 4)));
void channel_log(const Channel& c, int priority, const char* format, ...) {
    char line[400];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    driver_log(priority, "%s: %s", c.name.c_str(), line);
}

// What the line did during the last call: failed (closed, to be opened again at the next
// command) or came back.
void log_line(Channel& c) {
    if (c.line.failed != c.line_failed && driver_logs(DRIVER_LOG_EVENTS))
        channel_log(c, DRIVER_LOG_DEBUG, "the line failed (%s); it is opened again at the next command",
                    c.line.error.c_str());
    if (c.line.reopened != c.line_reopened && driver_logs(DRIVER_LOG_EVENTS))
        channel_log(c, DRIVER_LOG_DEBUG, "the line is open again");
    c.line_failed = c.line.failed;
    c.line_reopened = c.line.reopened;
}

// The reason with the line's own words when it is closed and cannot be opened again.
std::string reason_of(const Channel& c, SlotResult r) {
    std::string text = slot_reason(c.slot, r);
    if (r == SLOT_LINE_ERROR && !c.line.open)
        text += " (" + c.line.path + " cannot be opened: " + c.line.error + ")";
    return text;
}

// The serial layer says what the system said; a device that is no terminal is said plainly.
std::string open_error_words(const std::string& error) {
    if (error == strerror(ENOTTY)) return "not a serial line";
    return error;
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
    char lun_text[32];
    snprintf(lun_text, sizeof lun_text, " (lun %lu)", (unsigned long)Lun);
    const std::string reader = std::string(DeviceName) + lun_text;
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
    channel->line = LinkPort{};
    if (link_port_open(channel->line, name.path, name.rate, error) != 0) {
        driver_log(DRIVER_LOG_ERROR, "DEVICENAME '%s': cannot open %s: %s; no reader",
                   DeviceName, name.path.c_str(), open_error_words(error).c_str());
        std::lock_guard<std::mutex> take(driver().lock);
        channel->used = false;
        return IFD_NO_SUCH_DEVICE;
    }
    slot_init(channel->slot, link_port_module(channel->line), name.rate);
    channel->name = reader;
    channel->presence_failing = false;
    channel->reported_present = false;
    channel->line_failed = channel->line_reopened = 0;
    if (name.rate_given)
        channel_log(*channel, DRIVER_LOG_INFO,
                    "reader on %s at %u baud (the rate from DEVICENAME's last ':'; a path that itself ends "
                    "in :%u is given as %s:%u:%u)",
                    name.path.c_str(), (unsigned)name.rate, (unsigned)name.rate, name.path.c_str(),
                    (unsigned)name.rate, (unsigned)DEFAULT_LINE_RATE);
    else
        channel_log(*channel, DRIVER_LOG_INFO, "reader on %s at %u baud", name.path.c_str(), (unsigned)name.rate);
    return IFD_SUCCESS;
}

// A bare channel number carries neither a path nor a rate, so it is refused with a hint in the
// log.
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
        // The slot's port runs over this line, so the slot is powered down while the line is still
        // open.
        slot_power_down(channel->slot);
        link_port_close(channel->line);
    }
    // Released last, after the line is closed, so a new reader cannot claim a channel still in use
    // here.
    std::lock_guard<std::mutex> hold(driver().lock);
    channel->used = false;
    return IFD_SUCCESS;
}

RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    Channel* channel = find_channel(Lun);
    if (channel == nullptr) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> hold(channel->lock);
    if (Length == nullptr) return IFD_ERROR_INSUFFICIENT_BUFFER;
    const CardSlot& slot = channel->slot;
    // Presence and power as the slot last found them: asking the card here would be a
    // presence check under pcscd's feet (and disturb a session).
    switch (Tag) {
    case TAG_IFD_ATR:
    case SCARD_ATTR_ATR_STRING:
        if (!slot.powered) {
            *Length = 0;
            return IFD_SUCCESS;
        }
        return give_bytes(slot.atr, slot.atr_count, Length, Value);
    case TAG_IFD_SLOTS_NUMBER:
        return give_byte(1, Length, Value);
    case TAG_IFD_SIMULTANEOUS_ACCESS:
        return give_byte(MAX_CHANNELS, Length, Value);
    case TAG_IFD_THREAD_SAFE:  // each reader's calls apart from the others': one lock per channel
        return give_byte(1, Length, Value);
    case TAG_IFD_SLOT_THREAD_SAFE:  // one slot: nothing to run side by side
        return give_byte(0, Length, Value);
    case SCARD_ATTR_VENDOR_NAME:
        return give_text("VMR410 Tester", Length, Value);
    case SCARD_ATTR_VENDOR_IFD_TYPE:
        return give_text("VMR410 contactless reader module", Length, Value);
    case SCARD_ATTR_VENDOR_IFD_VERSION:  // 0xMMmmbbbb
        return give_dword((uint32_t)VMR410_VERSION_MAJOR << 24 | (uint32_t)VMR410_VERSION_MINOR << 16 |
                              (uint32_t)VMR410_VERSION_PATCH,
                          Length, Value);
    case SCARD_ATTR_MAXINPUT:  // the longest APDU the module's EXCHANGE carries
        return give_dword(MAX_COMMAND_DATA, Length, Value);
    case SCARD_ATTR_CHANNEL_ID:  // 0xDDDDCCCC: DDDD 0001, a serial line
        return give_dword(0x00010000u, Length, Value);
    case SCARD_ATTR_ICC_PRESENCE:  // 0 absent, 2 present (1 would be "not swallowed")
        return give_byte(slot.known ? 2 : 0, Length, Value);
    case SCARD_ATTR_ICC_INTERFACE_STATUS:  // the card activated (powered) or not
        return give_byte(slot.known && slot.powered ? 1 : 0, Length, Value);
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
    // Nothing is sent to the card: the call only checks that the reader exists and the protocol is
    // one of two.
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
        log_line(*channel);
        if (r != SLOT_OK) channel_log(*channel, DRIVER_LOG_ERROR, "power-up: %s", reason_of(*channel, r).c_str());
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
    log_line(*channel);
    if (r != SLOT_OK) {
        // SLOT_NO_CARD: the card left. pcscd marks the reader empty on this answer, and the
        // next presence check says the same (the slot sees to it).
        channel_log(*channel, DRIVER_LOG_ERROR, "transmit: %s", reason_of(*channel, r).c_str());
        return to_ifd(r);
    }
    if (capacity < n) return IFD_ERROR_INSUFFICIENT_BUFFER;
    memcpy(RxBuffer, answer, n);
    *RxLength = n;
    return IFD_SUCCESS;
}

RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer, DWORD TxLength,
                         PUCHAR RxBuffer, DWORD RxLength, LPDWORD pdwBytesReturned) {
    (void)TxBuffer, (void)TxLength, (void)RxBuffer, (void)RxLength;
    // With the count at 0, the success returned below for a feature request means an empty feature
    // list.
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
    Channel& c = *channel;
    bool present = false;
    const SlotResult r = slot_presence(c.slot, &present);
    log_line(c);
    if (driver_logs(DRIVER_LOG_PERIODIC))
        channel_log(c, DRIVER_LOG_DEBUG, "presence: %s", r != SLOT_OK ? "not known" : present ? "a card" : "no card");
    // A streak of failed checks is logged once, as an error: the reader shows no change
    // while it lasts. Cards coming and going are events.
    if (r != SLOT_OK) {
        if (!c.presence_failing) channel_log(c, DRIVER_LOG_ERROR, "presence not known: %s", reason_of(c, r).c_str());
        c.presence_failing = true;
        return IFD_COMMUNICATION_ERROR;
    }
    // With no card reported, a line that does not answer counts as an empty field (a
    // module switched on later shows its card then): the reader shows no card, and the
    // log says why, once.
    if (c.slot.note.code != 0) {
        if (!c.presence_failing)
            channel_log(c, DRIVER_LOG_ERROR, "no card shown: the module does not answer (%s)",
                        reason_of(c, c.slot.note.failure).c_str());
        c.presence_failing = true;
        return IFD_ICC_NOT_PRESENT;
    }
    if (c.presence_failing && driver_logs(DRIVER_LOG_EVENTS)) channel_log(c, DRIVER_LOG_DEBUG, "the module answers again");
    c.presence_failing = false;
    if (driver_logs(DRIVER_LOG_EVENTS)) {
        if (c.reported_present && !present)
            channel_log(c, DRIVER_LOG_DEBUG, "%s", c.slot.note.gone ? slot_reason(c.slot, r).c_str() : "the card left");
        if (!c.reported_present && present)
            channel_log(c, DRIVER_LOG_DEBUG, "%s in the field", card_words(c.slot.card).c_str());
    }
    c.reported_present = present;
    return present ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
}

}  // extern "C"
#pragma GCC visibility pop
