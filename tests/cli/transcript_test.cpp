// The transcript records the line, not a reconstruction: the bytes of every write that
// succeeded and of every read, with frames, bytes outside them, dropped partials, checksum
// errors and late or extra answers marked, under every line fault; one clock for a run.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "host/reader_link.h"
#include "pty_peer.h"
#include "sim_runner.h"
#include "tool_runner.h"

namespace {

// Each piece must be found in the transcript, in this order.
void expect_in_order(const std::string& text, const std::vector<std::string>& pieces, const std::string& what) {
    size_t at = 0;
    for (const std::string& piece : pieces) {
        const size_t found = text.find(piece, at);
        ASSERT_NE(std::string::npos, found) << what << ": no \"" << piece << "\" after offset " << at << " in\n" << text;
        at = found + piece.size();
    }
}

// Times are milliseconds since the transcript was opened, never going back.
void expect_one_clock(const std::string& text) {
    double last = -1;
    for (const std::string& line : lines_of(text)) {
        const double ms = atof(line.c_str());
        EXPECT_GE(ms, last) << line << "\n" << text;
        last = ms;
    }
}

struct FaultLog {
    const char* what;
    std::vector<std::string> sim;
    std::vector<std::string> tool;
    std::vector<std::string> pieces;  // in the transcript, in order
    const char* absent;               // never in it ("" for nothing)
};

const char WUPA_OUT[] = " >  02 01 22 DC  WUPA\n";
const char SELECT_OUT[] = " >  02 01 24 DA  SELECT\n";
const char ATQA_IN[] = "02 03 00 04 00 F8  ";
const char ATQA[] = "status 00  ATQA 04 00 (UID single, bit-frame anticollision b3)\n";

TEST(Transcript, MarksWhatEachLineFaultDid) {
    const FaultLog cases[] = {
        {"plain", {}, {"wupa"}, {WUPA_OUT, std::string(" <  ") + ATQA_IN + ATQA}, "answer to"},
        {"noise", {"--noise-every", "1"}, {"wupa"},
         {WUPA_OUT, " <  A5 5A FF  bytes outside frames\n", std::string(" <  ") + ATQA_IN + ATQA}, ""},
        {"corrupt", {"--corrupt-every", "1"}, {"wupa"}, {WUPA_OUT, " <  02 03 00 04 00 07  checksum error\n"}, ""},
        {"split", {"--split", "20"}, {"wupa"}, {WUPA_OUT, std::string(" <  ") + ATQA_IN + ATQA}, "partial"},
        {"drop", {"--drop-every", "1"}, {"-t", "100", "wupa"}, {WUPA_OUT}, " <  "},
        {"double answer", {"--quirk", "double-answer"}, {"--keep-going", "wupa", "select"},
         // The second copy may come as the next command goes out: it is marked all the same.
         {WUPA_OUT, std::string(" <  ") + ATQA_IN + ATQA, std::string(" <  ") + ATQA_IN + "extra answer to WUPA  " + ATQA,
          "  status 00  SAK 28", "extra answer to SELECT  status 00  SAK 28"},
         ""},
        {"late", {"--quirk", "late-200ms"}, {"-t", "150", "--keep-going", "wupa", "select"},
         {WUPA_OUT, std::string(" <  ") + ATQA_IN + "late answer to WUPA  " + ATQA, SELECT_OUT,
          "late answer to SELECT  status 00  SAK 28"},
         ""},
        {"late, split", {"--split", "150"}, {"-t", "200", "wupa"},
         {WUPA_OUT, std::string(" <  ") + ATQA_IN + "late answer to WUPA  " + ATQA}, "partial"},
        {"partial dropped", {"--split", "300"}, {"-t", "100", "wupa"}, {WUPA_OUT, " <  02 03  partial frame dropped\n"},
         "late answer"},
        {"latency past the time-out", {"--latency", "300"}, {"-t", "200", "wupa"},
         {WUPA_OUT, std::string(" <  ") + ATQA_IN + "late answer to WUPA  " + ATQA}, ""},
    };
    for (const FaultLog& c : cases) {
        SimRunner sim(c.sim);
        const std::string log = temp_file("log");
        std::vector<std::string> args = {"-p", sim.path, "-b", "115200", "--log", log};
        args.insert(args.end(), c.tool.begin(), c.tool.end());
        run_tool(args);
        const std::string text = file_text(log);
        unlink(log.c_str());
        expect_in_order(text, c.pieces, c.what);
        if (*c.absent) {
            EXPECT_EQ(std::string::npos, text.find(c.absent)) << c.what << ":\n" << text;
        }
        expect_one_clock(text);
    }
}

TEST(Transcript, LogsTheBytesThatCameNotARebuiltFrame) {
    PtyPeer peer;
    ReaderLink link;
    FILE* log = tmpfile();
    Transcript t;
    transcript_start(t, log);
    link.transcript = &t;
    std::string error;
    ASSERT_EQ(0, link_open(link, peer.path.c_str(), 115200, error)) << error;
    std::thread module([&] {
        peer.receive(4, 0);
        usleep(3000);
        peer.send({0x02, 0x00, 0xFF});  // LEN 0: the parser takes its CHK for the status
    });
    LinkAnswer answer = link_command(link, CMD_REQA, nullptr, 0, 500);
    module.join();
    EXPECT_EQ(LINK_ANSWER, answer.result);
    EXPECT_EQ(0xFF, answer.status);
    link_close(link);
    transcript_close(t);
    const std::string text = stream_text(log);
    fclose(log);
    EXPECT_NE(std::string::npos, text.find(" <  02 00 FF  status FF\n")) << text;
}

TEST(Transcript, AWriteThatFailedIsNotLoggedAsSent) {
    PtyPeer peer;
    ReaderLink link;
    FILE* log = tmpfile();
    Transcript t;
    transcript_start(t, log);
    link.transcript = &t;
    std::string error;
    ASSERT_EQ(0, link_open(link, peer.path.c_str(), 115200, error)) << error;
    // The far end goes away: the line hangs up and writes fail.
    close(peer.master);
    peer.master = -1;
    LinkAnswer answer = link_command(link, CMD_REQA, nullptr, 0, 100);
    EXPECT_EQ(LINK_PORT_ERROR, answer.result);
    link_close(link);
    transcript_close(t);
    const std::string text = stream_text(log);
    fclose(log);
    EXPECT_EQ(std::string::npos, text.find(" >  ")) << text;
}

// The check reopens the line at every rate; its transcript keeps one clock through them.
TEST(Transcript, OneClockThroughTheChecksReopenings) {
    SimRunner sim;
    const std::string log = temp_file("log");
    const ToolRun r = run_tool({"-p", sim.path, "-b", "115200", "--log", log, "check", "--all-rates", "--runs", "1"});
    const std::string text = file_text(log);
    unlink(log.c_str());
    // Through every rate to the end; whether the module's timing holds at each is another
    // matter (behind a latency timer an HLTA at 4800 answers as late as the window allows).
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("\ntiming at 4800 ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\ntype-b-halt ")) << r.out;
    EXPECT_GT(lines_of(text).size(), 100u) << text;
    expect_one_clock(text);
}

}  // namespace
