// Every button of the main window, pressed with the start values (and a few field
// texts), against the exact frame that reaches the reader's end of the line.
#include <utility>
#include <vector>

#include "tester_window.h"
#include "ui/hex_field.h"

namespace {

// Two bytes more than the six-byte key slot, for the cases that show where the extra 77 88 goes.
const char KEY8[] = "11 22 33 44 55 66 77 88";
// The start text of the Send field as bytes: 19 of them, so its frame is 23 bytes long.
const Bytes START_SEND = {0x00, 0xA4, 0x04, 0x00, 0x0E, 0x31, 0x50, 0x41, 0x59, 0x2E,
                          0x53, 0x59, 0x53, 0x2E, 0x44, 0x44, 0x46, 0x30, 0x31};
const Bytes START_KEY = {0x3C, 0x5A, 0x7E, 0x91, 0xB4, 0xD2};

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The pointer to member picks the flag to raise, and a null one leaves them all at zero. This lets
// the table name the expected flag as plain data.
PendingDisplays raised(int PendingDisplays::*flag) {
    PendingDisplays p{};
    if (flag) p.*flag = 1;
    return p;
}

// Compares member by member, so a flag added to PendingDisplays goes unchecked until it is added
// here too.
bool same(const PendingDisplays& a, const PendingDisplays& b) {
    return a.atqa == b.atqa && a.select == b.select && a.ats == b.ats &&
           a.block_read == b.block_read && a.sel_auth_read == b.sel_auth_read &&
           a.type_b == b.type_b && a.exchange == b.exchange;
}

struct ButtonCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    int control;
    std::vector<std::pair<int, const char*>> fields;  // set before the press
    Bytes frame;                                      // empty: nothing is sent
    int PendingDisplays::*flag;                       // the one flag left raised
};

// Frames are written out as 02, LEN, code, data, CHK, where LEN counts code and data, and CHK is
// FF minus the sum of LEN, code and data. For block 04 the read frame has 02 + 27 + 04 = 2D, and
// FF - 2D = D2. In the 0x26 frames the data is 60, the block, six key bytes and four UID bytes, so
// bytes seven and eight of a long key land on the first two UID bytes.
const ButtonCase BUTTON_CASES[] = {
    {"Reqa", IDC_REQA, {}, {0x02, 0x01, 0x21, 0xDD}, &PendingDisplays::atqa},
    {"Wupa", IDC_WUPA, {}, {0x02, 0x01, 0x22, 0xDC}, &PendingDisplays::atqa},
    {"WupaFromHalt", IDC_WUPA_HALT, {}, {0x02, 0x01, 0x22, 0xDC}, &PendingDisplays::atqa},
    {"Select", IDC_SELECT, {}, {0x02, 0x01, 0x24, 0xDA}, &PendingDisplays::select},
    {"Hlta", IDC_HLTA, {}, {0x02, 0x01, 0x23, 0xDB}, nullptr},
    {"MifareAuth", IDC_MF_AUTH, {{IDC_UID, "01 02 03 04 "}},
     frame_of(0x26, join({{0x60, 0x00}, START_KEY, {0x01, 0x02, 0x03, 0x04}})), nullptr},
    // A slot its field does not fill holds zeros, not what an earlier command left.
    {"MifareAuthNoUid", IDC_MF_AUTH, {},
     frame_of(0x26, join({{0x60, 0x00}, START_KEY, {0, 0, 0, 0}})), nullptr},
    {"MifareAuthNoKey", IDC_MF_AUTH, {{IDC_KEY, ""}, {IDC_UID, "01 02 03 04 "}},
     frame_of(0x26, {0x60, 0x00, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04}), nullptr},
    // An eight-byte key spills into the UID slot; the UID overwrites what it covers.
    {"MifareAuthLongKey", IDC_MF_AUTH, {{IDC_KEY, KEY8}, {IDC_UID, "01 02 03 04 "}},
     frame_of(0x26, {0x60, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01, 0x02, 0x03, 0x04}),
     nullptr},
    {"MifareAuthLongKeyNoUid", IDC_MF_AUTH, {{IDC_KEY, KEY8}},
     frame_of(0x26, {0x60, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x00, 0x00}),
     nullptr},
    {"MifareRead", IDC_MF_READ, {{IDC_BLOCK, "04"}}, {0x02, 0x02, 0x27, 0x04, 0xD2},
     &PendingDisplays::block_read},
    {"MifareWrite", IDC_MF_WRITE, {}, frame_of(0x28, Bytes(17, 0x00)), nullptr},
    {"Rats", IDC_RATS, {}, {0x02, 0x01, 0x25, 0xD9}, &PendingDisplays::ats},
    {"Exchange", IDC_EXCHANGE, {}, frame_of(0x60, START_SEND), &PendingDisplays::exchange},
    {"ExchangeEmpty", IDC_EXCHANGE, {{IDC_SEND, ""}}, {0x02, 0x01, 0x60, 0x9E},
     &PendingDisplays::exchange},
    // A line break in the multi-line field is two digits of value 0.
    {"ExchangeLineBreak", IDC_EXCHANGE, {{IDC_SEND, "00 A4\r\n04"}},
     frame_of(0x60, {0x00, 0xA4, 0x00, 0x04}), &PendingDisplays::exchange},
    {"DeselectA", IDC_DESELECT_A, {}, {0x02, 0x01, 0x61, 0x9D}, nullptr},
    {"DeselectB", IDC_DESELECT_B, {}, {0x02, 0x01, 0x61, 0x9D}, nullptr},
    {"Reqb", IDC_REQB, {}, {0x02, 0x01, 0x51, 0xAD}, &PendingDisplays::type_b},
    {"Wupb", IDC_WUPB, {}, {0x02, 0x01, 0x52, 0xAC}, &PendingDisplays::type_b},
    {"WupbFromHalt", IDC_WUPB_HALT, {}, {0x02, 0x01, 0x52, 0xAC}, &PendingDisplays::type_b},
    {"Attrib", IDC_ATTRIB, {{IDC_PUPI, "01 02 03 04 "}, {IDC_B_ISO4, "05 "}},
     frame_of(0x53, {0x01, 0x02, 0x03, 0x04, 0x05}), nullptr},
    {"AttribEmpty", IDC_ATTRIB, {}, frame_of(0x53, Bytes(5, 0x00)), nullptr},
    {"Hltb", IDC_HLTB, {{IDC_PUPI, "01 02 03 04 "}},
     {0x02, 0x05, 0x54, 0x01, 0x02, 0x03, 0x04, 0x9C}, nullptr},
    {"ReqSelAuthRead", IDC_REQ_SEL_AUTH_READ, {}, frame_of(0x32, join({{0x60, 0x00}, START_KEY})),
     &PendingDisplays::sel_auth_read},
    {"ReqSelAuthReadLongKey", IDC_REQ_SEL_AUTH_READ, {{IDC_KEY, KEY8}, {IDC_BLOCK, "3F"}},
     frame_of(0x32, {0x60, 0x3F, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}),
     &PendingDisplays::sel_auth_read},
    {"ClearData", IDC_CLEAR_DATA, {}, {}, nullptr},
};

class DispatchButton : public TesterWindow, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(DispatchButton, SendsItsFrameAndRaisesItsFlag) {
    const ButtonCase& c = GetParam();
    connect();
    // The fields are filled before the press, since the frame is built from what they hold at that
    // moment.
    for (const auto& field : c.fields) set_text(field.first, field.second);
    click(c.control);
    // Reads just as many bytes as expected, so the drain that follows is what catches a frame that
    // is too long or a second one.
    EXPECT_EQ(c.frame, peer.read(c.frame.size(), 1000));
    EXPECT_EQ(Bytes{}, peer.drain());
    // No answer is sent in this test, so the flag the press raised must still be standing, and no
    // other.
    EXPECT_TRUE(same(raised(c.flag), pending_displays));
}

INSTANTIATE_TEST_SUITE_P(EveryButton, DispatchButton, ::testing::ValuesIn(BUTTON_CASES),
                         [](const ::testing::TestParamInfo<ButtonCase>& param_info) {
                             // Names each case after its row; without this the tests would carry
                             // only their index.
                             return std::string(param_info.param.name);
                         });

using Dispatch = TesterWindow;

// The read-only result fields feed later commands in the form the display wrote them.
TEST_F(Dispatch, ResultFieldsAreReadBackIntoLaterCommands) {
    connect();
    click(IDC_SELECT);
    // The UID is data bytes 1 to 4, after the leading 08. The display writes it with a trailing
    // space, and the authentication below has to read that form back.
    answer(frame_of(0x00, {0x08, 0xA1, 0xB2, 0xC3, 0xD4, 0x20}));
    // An assertion that stops the test, because the next command takes its UID from this field and
    // would only fail again for the same reason.
    ASSERT_EQ("A1 B2 C3 D4 ", text(IDC_UID));
    click(IDC_MF_AUTH);
    EXPECT_EQ(frame_of(0x26, join({{0x60, 0x00}, START_KEY, {0xA1, 0xB2, 0xC3, 0xD4}})),
              peer.read(16, 1000));

    click(IDC_REQB);
    // The first four bytes go to PUPI and the sixth, 81, to the ISO field; the fifth is shown in
    // neither. ATTRIB then sends those five bytes, and HLTB only the four of PUPI.
    answer(frame_of(0x00, {0x11, 0x22, 0x33, 0x44, 0x00, 0x81}));
    ASSERT_EQ("11 22 33 44 ", text(IDC_PUPI));
    ASSERT_EQ("81 ", text(IDC_B_ISO4));
    click(IDC_ATTRIB);
    EXPECT_EQ(frame_of(0x53, {0x11, 0x22, 0x33, 0x44, 0x81}), peer.read(9, 1000));
    click(IDC_HLTB);
    EXPECT_EQ(frame_of(0x54, {0x11, 0x22, 0x33, 0x44}), peer.read(8, 1000));
}

// Three characters for each byte, with the trailing space the display also writes.
std::string hex_bytes_text(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "A5 ";
    return text;
}

// A frame's LEN counts the code, so 254 data bytes is the most one frame carries.
TEST_F(Dispatch, ExchangeLongerThanOneFrameSendsNothing) {
    connect();
    // 254 data bytes and the code make LEN 255, the most one byte holds; 255 would need 256. The
    // 300 case lies well past the limit, where a LEN cut to one byte would be 301 - 256 = 45 and
    // look valid.
    struct {
        int bytes;
        bool sent;
    } cases[] = {{254, true}, {255, false}, {300, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // No answer comes inside the loop, so the flag raised by the 254-byte case would still be
        // up in the next one, where zero is expected.
        pending_displays = PendingDisplays{};
        set_text(IDC_SEND, hex_bytes_text(c.bytes));
        click(IDC_EXCHANGE);
        Bytes expected = c.sent ? frame_of(0x60, Bytes(c.bytes, 0xA5)) : Bytes{};
        // For a refused exchange the expected size is zero, so this read proves nothing by itself
        // and the drain below does the checking.
        EXPECT_EQ(expected, peer.read(expected.size(), 1000));
        EXPECT_EQ(Bytes{}, peer.drain());
        EXPECT_EQ(c.sent ? 1 : 0, pending_displays.exchange);
    }
    // The refused exchange leaves no flag behind for the next answer to consume.
    set_text(IDC_RESP, "before");
    // A good answer with data, which would replace "before" if the exchange flag were up.
    answer(frame_of(0x00, {0x90, 0x00}));
    EXPECT_EQ("before", text(IDC_RESP));
}

// A refused press takes down no flag that an earlier press raised: the answer to the
// Exchange still waiting fills Resp.
TEST_F(Dispatch, OverlongExchangeLeavesAnEarlierExchangeWaiting) {
    connect();
    click(IDC_EXCHANGE);
    // Four bytes go around the data: the start byte, LEN, the code and CHK. Reading them off here
    // leaves the line empty, so the drain after the refused press can only find bytes that press
    // sent.
    EXPECT_EQ(frame_of(0x60, START_SEND), peer.read(START_SEND.size() + 4, 1000));
    set_text(IDC_SEND, hex_bytes_text(255));
    click(IDC_EXCHANGE);
    EXPECT_EQ(Bytes{}, peer.drain());
    EXPECT_EQ(1, pending_displays.exchange);
    set_text(IDC_RESP, "before");
    answer(frame_of(0x00, {0x90, 0x00}));
    // The first press is the one being served: its flag outlived the refusal, so the answer
    // reaches Resp.
    EXPECT_EQ("90 00 ", text(IDC_RESP));
}

TEST_F(Dispatch, FlagRaisedWhileDisconnectedServesTheFirstAnswerAfterConnecting) {
    // The press sends nothing without a link but raises its flag all the same, and connecting does
    // not clear it. The first answer after that is therefore shown as an ATQA, though no request
    // went out.
    click(IDC_REQA);
    EXPECT_EQ(Bytes{}, peer.drain());
    EXPECT_EQ(1, pending_displays.atqa);
    connect();
    answer({0x02, 0x03, 0x00, 0x04, 0x00, 0xF8});
    EXPECT_EQ("04 00 ", text(IDC_ATQA));
}

TEST_F(Dispatch, ReadHexFieldReadsTheFieldsText) {
    // Covers lower-case digits and a last byte with a single digit: 5 is read as 05, neither
    // dropped nor taken as 50.
    set_text(IDC_SEND, "0a 5");
    uint8_t bytes[FIELD_BYTES_MAX] = {};
    uint32_t count = 0;
    read_hex_field(window, IDC_SEND, bytes, &count);
    // Only the first count bytes are compared, so a wrong count fails the test even when the bytes
    // themselves are right.
    EXPECT_EQ(Bytes({0x0A, 0x05}), Bytes(bytes, bytes + count));
}

}  // namespace
