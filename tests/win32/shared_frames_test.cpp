// The window's side of the frame table it shares with the command-line tool: the same
// inputs, typed into the fields, must put the same frame on the line.
#include <cstdlib>

#include "tester_window.h"
#include "tests/shared/command_frames.h"

namespace {

int button_of(uint8_t code) {
    switch (code) {
    case CMD_REQA: return IDC_REQA;
    case CMD_WUPA: return IDC_WUPA;
    case CMD_SELECT: return IDC_SELECT;
    case CMD_HLTA: return IDC_HLTA;
    case CMD_RATS: return IDC_RATS;
    case CMD_DESELECT: return IDC_DESELECT_A;
    case CMD_MF_AUTH: return IDC_MF_AUTH;
    case CMD_MF_READ: return IDC_MF_READ;
    case CMD_MF_WRITE: return IDC_MF_WRITE;
    case CMD_REQ_SEL_AUTH_READ: return IDC_REQ_SEL_AUTH_READ;
    case CMD_EXCHANGE: return IDC_EXCHANGE;
    case CMD_REQB: return IDC_REQB;
    case CMD_WUPB: return IDC_WUPB;
    case CMD_ATTRIB: return IDC_ATTRIB;
    case CMD_HLTB: return IDC_HLTB;
    }
    ADD_FAILURE() << "no button for command " << (int)code;
    return 0;
}

Bytes hex_bytes(const char* hex) {
    Bytes bytes;
    for (const char* p = hex; *p;) {
        char* end;
        bytes.push_back((uint8_t)strtoul(p, &end, 16));
        p = end;
        while (*p == ' ') ++p;
    }
    return bytes;
}

using SharedFrames = TesterWindow;

TEST_F(SharedFrames, TheWindowSendsTheToolsFrameForTheSameInputs) {
    connect();
    // The start values, for the fields a case leaves as they are.
    const std::string block = text(IDC_BLOCK), key = text(IDC_KEY),
                      write_data = text(IDC_WRITE_DATA), send = text(IDC_SEND);
    for (const SharedFrameCase& c : SHARED_FRAME_CASES) {
        SCOPED_TRACE(c.words);
        set_text(IDC_BLOCK, c.block ? c.block : block);
        set_text(IDC_KEY, c.key ? c.key : key);
        set_text(IDC_WRITE_DATA, c.write_data ? c.write_data : write_data);
        set_text(IDC_SEND, c.send ? c.send : send);
        set_text(IDC_UID, c.uid);
        set_text(IDC_PUPI, c.pupi);
        set_text(IDC_B_ISO4, c.b_iso4);
        click(button_of(c.code));
        const Bytes frame = hex_bytes(c.frame);
        EXPECT_EQ(frame, peer.read(frame.size(), 1000));
        EXPECT_EQ(Bytes{}, peer.drain(20));
    }
}

}  // namespace
