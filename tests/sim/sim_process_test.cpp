// The real vmr410sim program over its pty, driven by the tester's own reader link:
// open_port, send_command, read_port and the frame parser.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim_test_support.h"
#include "vmr410_version.h"

namespace {

int64_t now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// The program with pipes on its standard input and output (and error).
struct SimProcess {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    std::string path;  // its first line

    explicit SimProcess(const std::vector<std::string>& args) {
        int in_pipe[2], out_pipe[2], err_pipe[2];
        if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return;
        pid = fork();
        if (pid == 0) {
            dup2(in_pipe[0], 0);
            dup2(out_pipe[1], 1);
            dup2(err_pipe[1], 2);
            for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
            std::vector<char*> argv{(char*)VMR410SIM_PATH};
            for (const std::string& a : args) argv.push_back((char*)a.c_str());
            argv.push_back(nullptr);
            execv(VMR410SIM_PATH, argv.data());
            _exit(127);
        }
        close(in_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        in = in_pipe[1];
        out = out_pipe[0];
        err = err_pipe[0];
    }
    ~SimProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            if (wait_exit(2000) < 0) {  // a frozen simulator must not hold up the tests
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        for (int fd : {in, out, err})
            if (fd >= 0) close(fd);
    }

    // Reads stdout up to the first line end, for at most timeout_ms.
    std::string read_line(int fd, int timeout_ms) {
        std::string line;
        char c;
        int64_t end = now_ms() + timeout_ms;
        while (now_ms() < end) {
            pollfd wait = {fd, POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0) continue;
            if (read(fd, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }
    bool started() {
        path = read_line(out, 5000);
        return !path.empty();
    }
    std::string all_of(int fd, int timeout_ms) {
        std::string text;
        char buffer[4096];
        int64_t end = now_ms() + timeout_ms;
        while (now_ms() < end) {
            pollfd wait = {fd, POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0) continue;
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, (size_t)got);
        }
        return text;
    }
    // Exit status once it ends within timeout_ms, or -1.
    int wait_exit(int timeout_ms) {
        int64_t end = now_ms() + timeout_ms;
        int status = 0;
        while (now_ms() < end) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }
    void type(const std::string& text) { ASSERT_EQ((ssize_t)text.size(), write(in, text.data(), text.size())); }
};

// What the tester's parser handed on.
struct Received {
    int checksum_errors = 0;
    std::vector<std::pair<uint8_t, Bytes>> frames;  // status, data
};
Received received;

void on_frame(void*, const ResponseFrame& frame) {
    received.frames.push_back({frame.status, Bytes(frame.data, frame.data + frame.data_count)});
}
void on_checksum_error(void*) { ++received.checksum_errors; }
const FrameHandler HANDLER = {on_frame, on_checksum_error};

std::string temp_path(const char* stem) {
    char name[64];
    snprintf(name, sizeof name, "/tmp/%s-XXXXXX", stem);
    int fd = mkstemp(name);
    close(fd);
    return name;
}

// A file with the given text, removed at the end of the test.
struct TempFile {
    std::string path;
    TempFile(const char* stem, const std::string& text) : path(temp_path(stem)) { std::ofstream(path) << text; }
    ~TempFile() { unlink(path.c_str()); }
};

std::string file_text(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The words of a test variant (VMR410_TEST_SIM_ARGS: another pace or status table), put
// last on the command line as every harness does.
std::vector<std::string> variant_args() {
    std::vector<std::string> words;
    const char* text = getenv("VMR410_TEST_SIM_ARGS");
    std::istringstream in(text ? text : "");
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The table the variant names, else the default: the statuses the tests expect.
StatusTable variant_statuses() {
    StatusTable table = DEFAULT_STATUS_TABLE;
    std::vector<std::string> words = variant_args();
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "--status-table") {
            EXPECT_TRUE(status_table_by_name(words[i + 1], &table)) << words[i + 1];
        }
    return table;
}

class RealSimulator : public ::testing::Test {
protected:
    std::string control = temp_path("vmr410sim-control");
    std::string trace = temp_path("vmr410sim-trace");
    std::unique_ptr<SimProcess> sim;
    const StatusTable statuses = variant_statuses();

    // The byte the simulator sends for a failure's reason, under the variant's table.
    uint8_t sent_for(uint8_t reason) const { return status_value(statuses, reason); }

    // A test's own --trace takes the place of the transcript file.
    void start(std::vector<std::string> extra = {}, uint32_t baud = 38400) {
        std::vector<std::string> args = {"--control", control};
        if (std::find(extra.begin(), extra.end(), "--trace") == extra.end()) args.insert(args.end(), {"--trace", trace});
        args.insert(args.end(), extra.begin(), extra.end());
        for (const std::string& word : variant_args()) args.push_back(word);
        sim.reset(new SimProcess(args));
        ASSERT_TRUE(sim->started()) << sim->all_of(sim->err, 500);
        setenv("VMR410_COM1", sim->path.c_str(), 1);
        ASSERT_EQ(0, open_port(1, baud, 0, 8, 0));
        link_state = LinkState{1, 1};
        frame_parser = FrameParser{};
        received = Received{};
    }
    void TearDown() override {
        close_port(1);
        link_state = LinkState{0, 1};
        sim.reset();
        unlink(control.c_str());
        unlink(trace.c_str());
    }
    // Receive ticks as the tester runs them, until an answer (or a checksum error) comes.
    bool tick_until_answer(int timeout_ms = 2000) {
        size_t frames = received.frames.size();
        int errors = received.checksum_errors;
        int64_t end = now_ms() + timeout_ms;
        while (now_ms() < end) {
            poll_receiver(nullptr, HANDLER);
            if (received.frames.size() > frames || received.checksum_errors > errors) return true;
        }
        return false;
    }
    std::pair<uint8_t, Bytes> command(uint8_t code, const Bytes& data = {}) {
        send_command(code, (uint32_t)data.size(), data.data());
        if (!tick_until_answer()) {
            ADD_FAILURE() << "no answer to command " << (int)code;
            return {0xEE, {}};
        }
        return received.frames.back();
    }
    void append_control(const std::string& line) { std::ofstream(control, std::ios::app) << line << "\n"; }
};

TEST_F(RealSimulator, AnswersTheTestersReqaOverItsPty) {
    start();
    auto answer = command(CMD_REQA);
    EXPECT_EQ(0, answer.first);
    EXPECT_EQ(Bytes({0x04, 0x00}), answer.second);
}

// The anti-collision test's REQA, SELECT, HLTA passes, then a card re-entering the field
// through the control file.
TEST_F(RealSimulator, FindsEachCardOnceAndACardThatReenters) {
    start();
    std::vector<Bytes> found;
    for (int pass = 0; pass < 6 && command(CMD_REQA).first == 0; ++pass) {
        auto selected = command(CMD_SELECT);
        ASSERT_EQ(0, selected.first);
        found.push_back(Bytes(selected.second.begin() + 1, selected.second.begin() + 5));
        EXPECT_EQ(0, command(CMD_HLTA).first);
    }
    EXPECT_EQ((std::vector<Bytes>{UID_PAYMENT, UID_CLASSIC, UID_ISO4}), found);

    append_control("reenter 3");
    bool woke = false;
    for (int64_t end = now_ms() + 3000; !woke && now_ms() < end;) woke = command(CMD_REQA).first == 0;
    ASSERT_TRUE(woke);
    auto selected = command(CMD_SELECT);
    EXPECT_EQ(UID_ISO4, Bytes(selected.second.begin() + 1, selected.second.begin() + 5));
}

TEST_F(RealSimulator, ControlFileTakesACardOutOfTheField) {
    start();
    append_control("remove 1");
    Bytes uid;
    for (int64_t end = now_ms() + 3000; uid != UID_CLASSIC && now_ms() < end;) {
        command(CMD_REQA);
        auto selected = command(CMD_SELECT);
        if (selected.first == 0) uid = Bytes(selected.second.begin() + 1, selected.second.begin() + 5);
    }
    EXPECT_EQ(UID_CLASSIC, uid);
}

// Quirks on the command line: two raised together, one of them late on every answer.
TEST_F(RealSimulator, QuirksAreRaisedTogetherAndLateAnswersComeLate) {
    start({"--quirk", "late-200ms", "--quirk", "atqa-swapped"});
    for (int i = 0; i < 2; ++i) {
        if (i > 0) command(CMD_HLTA);  // the READY card falls back: IDLE for the next REQA
        int64_t sent = now_ms();
        auto answer = command(CMD_REQA);
        EXPECT_GE(now_ms() - sent, 200) << "answer " << i;
        EXPECT_EQ(Bytes({0x00, 0x04}), answer.second);
    }
}

// A silent module: the next command after an error goes unanswered, then all is as before.
TEST_F(RealSimulator, MuteAfterErrorLeavesOneCommandUnanswered) {
    start({"--quirk", "mute-after-error"});
    EXPECT_EQ(sent_for(ST_UNKNOWN_COMMAND), command(0x99).first);
    send_command(CMD_REQA, 0, nullptr);
    EXPECT_FALSE(tick_until_answer(300));
    EXPECT_EQ(0, command(CMD_REQA).first);
    std::string text = file_text(trace);
    EXPECT_NE(std::string::npos, text.find("no answer (quirk)\n")) << text;
}

TEST(SimQuirkOption, UnknownNameIsAUsageErrorNamingEveryQuirk) {
    SimProcess sim({"--quirk", "late"});
    int status = sim.wait_exit(5000);
    std::string error = sim.all_of(sim.err, 500);
    EXPECT_NE(0, status);
    EXPECT_NE(-1, status);
    EXPECT_NE(std::string::npos, error.find("unknown quirk 'late'; the quirks are len-short, ")) << error;
    EXPECT_NE(std::string::npos, error.find(", late-200ms")) << error;
}

TEST(SimModuleOption, UnknownProfileIsAUsageErrorNamingEveryProfile) {
    SimProcess sim({"--module", "strict"});
    int status = sim.wait_exit(5000);
    std::string error = sim.all_of(sim.err, 500);
    EXPECT_EQ(2, status);
    EXPECT_NE(std::string::npos, error.find("unknown module profile 'strict'; the profiles are lax, retry, stay-ready"))
        << error;
}

// Real cards: a REQA to a card already READY goes unanswered; a lax module answers it,
// and a retrying one sends it again.
TEST_F(RealSimulator, ModuleProfilesTakeARepeatedRequestTheirWay) {
    const struct {
        const char* profile;
        uint8_t second_status;  // the reason
    } cases[] = {{nullptr, ST_NO_CARD}, {"lax", ST_OK}, {"retry", ST_OK}};
    for (const auto& c : cases) {
        start(c.profile ? std::vector<std::string>{"--module", c.profile} : std::vector<std::string>{});
        EXPECT_EQ(ST_OK, command(CMD_REQA).first);
        EXPECT_EQ(sent_for(c.second_status), command(CMD_REQA).first) << (c.profile ? c.profile : "ISO/IEC 14443-3");
        TearDown();
    }
}

// The pty would deliver at once; the answer takes the time a 4800 baud line needs.
TEST_F(RealSimulator, AnswersKeepThePaceOfTheRateTheHostSet) {
    start({}, 4800);
    command(CMD_REQA);
    command(CMD_SELECT);
    command(CMD_RATS);
    const Bytes select_pse = {0x00, 0xA4, 0x04, 0x00, 0x0E, '1', 'P', 'A', 'Y', '.', 'S',
                              'Y',  'S',  '.',  'D',  'D',  'F', '0', '1'};
    int64_t sent = now_ms();
    auto answer = command(CMD_EXCHANGE, select_pse);
    int64_t took = now_ms() - sent;
    ASSERT_EQ(0, answer.first);
    const size_t frame_bytes = answer.second.size() + 4;  // 34 bytes, 10 bits each
    EXPECT_GE(took, (int64_t)(frame_bytes * 10 * 1000 / 4800) - 2) << frame_bytes << " bytes";
}

// A real line carries the command too: REQA's 4 bytes take 4.2 ms at 9600 before the
// module has it, then its answer's 6 bytes 6.3 ms.
TEST_F(RealSimulator, RoundTripCountsTheCommandsOwnBytes) {
    start({}, 9600);
    int64_t sent = now_ms();
    EXPECT_EQ(0, command(CMD_REQA).first);
    EXPECT_GE(now_ms() - sent, 10);
}

TEST_F(RealSimulator, FloodSendsNumberedFramesAtTheLineRateAndReportsTheLast) {
    start({"--flood", "0.5"}, 38400);
    send_command(CMD_REQA, 0, nullptr);
    // Until the line has been quiet for a while: the flood is over.
    while (tick_until_answer(1000)) {
    }
    ASSERT_GE(received.frames.size(), 2u);
    EXPECT_EQ(0, received.checksum_errors);
    EXPECT_EQ(Bytes({0x04, 0x00}), received.frames[0].second);  // the command's own answer first
    uint32_t number = 0;
    for (size_t i = 1; i < received.frames.size(); ++i) {
        const Bytes& data = received.frames[i].second;
        ASSERT_EQ(4u, data.size());
        uint32_t n = (uint32_t)data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3];
        ASSERT_EQ(++number, n) << "frame " << i;
    }
    // 8 bytes a frame at 3840 bytes a second: 240 in half a second, never more.
    EXPECT_LE(number, 242u);
    EXPECT_GE(number, 50u);
    std::string report = sim->all_of(sim->err, 500);
    Bytes last = frame_of(0x00, received.frames.back().second);
    const std::string expected = "last frame " + hex_bytes(last.data(), last.size());
    EXPECT_NE(std::string::npos, report.find("flood: " + std::to_string(number) + " frames")) << report;
    EXPECT_NE(std::string::npos, report.find(expected)) << report;
}

TEST_F(RealSimulator, SurvivesJunkAndDropsAPartialFrame) {
    start();
    const Bytes junk = {0x00, 0xFF, 0x7F, 0x21, 0x02, 0x09, 0x60, 0x00};  // ends in a partial frame
    ASSERT_EQ(0, write_port(1, junk.data(), (uint32_t)junk.size()));
    usleep(700 * 1000);  // past the simulator's 500 ms idle limit
    EXPECT_TRUE(received.frames.empty());
    auto answer = command(CMD_REQA);
    EXPECT_EQ(0, answer.first);
    Bytes bad = frame_of(CMD_REQA);
    bad.back() ^= 0x10;
    ASSERT_EQ(0, write_port(1, bad.data(), (uint32_t)bad.size()));
    ASSERT_TRUE(tick_until_answer());
    EXPECT_EQ(sent_for(ST_BAD_CHECKSUM), received.frames.back().first);
    std::string text = file_text(trace);
    EXPECT_NE(std::string::npos, text.find(" PC->RD 02 09 60 00  partial frame dropped after 500 ms\n")) << text;
}

TEST_F(RealSimulator, TraceRecordsBothDirectionsDecoded) {
    start();
    command(CMD_REQA);
    command(CMD_SELECT);
    std::string text;
    for (int64_t end = now_ms() + 2000; now_ms() < end; usleep(10000)) {
        text = file_text(trace);
        if (text.find("SAK") != std::string::npos) break;
    }
    EXPECT_NE(std::string::npos, text.find(" PC->RD 02 01 21 DD  REQA\n")) << text;
    EXPECT_NE(std::string::npos, text.find(" RD->PC 02 03 00 04 00 F8  status 00 (OK)  ATQA 04 00 (UID single, bit-frame anticollision b3)\n")) << text;
    EXPECT_NE(std::string::npos, text.find("SAK 28 (MIFARE Classic 1K + ISO/IEC 14443-4)  UID A4 3B 1C 72")) << text;
}

TEST_F(RealSimulator, CorruptEveryShowsAsChecksumErrorsAtTheTester) {
    start({"--corrupt-every", "2"});
    command(CMD_REQA);
    command(CMD_REQA);
    command(CMD_REQA);
    EXPECT_EQ(1, received.checksum_errors);
    EXPECT_EQ(2u, received.frames.size());
}

TEST_F(RealSimulator, SplitAnswersAreJoinedByTheTestersParser) {
    start({"--split", "30"});
    auto answer = command(CMD_REQA);
    EXPECT_EQ(0, answer.first);
    EXPECT_EQ(Bytes({0x04, 0x00}), answer.second);
}

// Nobody reads its standard output or its standard error: far more text than a pipe holds
// must neither stop the answers nor a stop signal.
TEST_F(RealSimulator, UnreadStandardOutputStopsNeitherAnswersNorSigterm) {
    start();
    std::string lines;
    for (int i = 0; i < 6000; ++i) lines += "reenter 1\n";  // 168 KB of answers
    std::ofstream(control, std::ios::app) << lines;
    usleep(300 * 1000);  // the control file is looked at every 20 ms
    EXPECT_EQ(0, command(CMD_REQA).first);
    kill(sim->pid, SIGTERM);
    EXPECT_EQ(0, sim->wait_exit(1000));
    // What could not be written is counted, on standard error.
    std::string said = sim->all_of(sim->err, 1000);
    EXPECT_NE(std::string::npos, said.find("lines of output were dropped: standard output was not read")) << said;
}

TEST_F(RealSimulator, UnreadTraceOnStandardErrorStopsNeitherAnswersNorSigterm) {
    start({"--trace", "-"});
    int answered = 0;
    while (answered < 2000 && command(CMD_REQA).first != 0xEE) ++answered;
    EXPECT_EQ(2000, answered);
    kill(sim->pid, SIGTERM);
    EXPECT_EQ(0, sim->wait_exit(1000));
}

// A host that writes reads far faster than it takes the answers in: 20 answer bytes for
// every 5 command bytes, until more than 64 KB wait for the line. The answers that did not
// fit are marked in the trace and counted at the end.
TEST_F(RealSimulator, LostAnswersAreTracedAndCounted) {
    start({}, 115200);
    command(CMD_REQA);
    command(CMD_SELECT);
    ASSERT_EQ(0, command(CMD_MF_AUTH, auth_data(START_KEY, 4, UID_PAYMENT)).first);
    // 5000 reads, 100 at a time as fast as the pty takes them.
    Bytes reads;
    for (int i = 0; i < 100; ++i) reads = join({reads, frame_of(CMD_MF_READ, {0x04})});
    int written = 0;
    for (int64_t end = now_ms() + 5000; written < 50 && now_ms() < end;) {
        if (write_port(1, reads.data(), (uint32_t)reads.size()) == 0) ++written;
        else usleep(1000);
    }
    ASSERT_EQ(50, written);
    std::string text;
    for (int64_t end = now_ms() + 5000; now_ms() < end && text.find("(lost)") == std::string::npos; usleep(50000))
        text = file_text(trace);
    size_t lost = text.find("(lost)");
    ASSERT_NE(std::string::npos, lost);
    size_t begin = text.rfind('\n', lost) + 1;
    EXPECT_NE(std::string::npos, text.find("RD->PC 02 11 00", begin)) << text.substr(begin, lost + 6 - begin);
    EXPECT_EQ(std::string::npos, text.find("lost: the host")) << "one line per answer";
    kill(sim->pid, SIGTERM);
    EXPECT_EQ(0, sim->wait_exit(1000));
    std::string said = sim->all_of(sim->err, 1000);
    EXPECT_NE(std::string::npos, said.find("answers were lost: more than 64 KB waited for the line")) << said;
}

// Other lines' paces and other modules' status values, chosen on the command line; these
// choose their own, so no variant runs them.
class OtherLines : public RealSimulator {
protected:
    // The fastest of five WUPA round trips (each after HLTA, so a card answers it): the
    // least a busy machine adds.
    int64_t fastest_wupa_us() {
        int64_t fastest = INT64_MAX;
        for (int i = 0; i < 5; ++i) {
            struct timespec t0, t1;
            clock_gettime(CLOCK_MONOTONIC, &t0);
            auto answer = command(CMD_WUPA);
            clock_gettime(CLOCK_MONOTONIC, &t1);
            EXPECT_EQ(0, answer.first) << "WUPA " << i;
            fastest = std::min(fastest, (t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000);
            command(CMD_SELECT);
            command(CMD_HLTA);
        }
        return fastest;
    }
};

// A USB CDC module has no UART: at 4800 baud a UART needs 20.8 ms for WUPA and its ATQA
// (10 bytes), the simulator without a pace answers as soon as the command is read.
TEST_F(OtherLines, NoPaceAnswersWellBeforeTheLineCouldCarryIt) {
    const int64_t uart_us = 10 * 10 * 1000000 / 4800;
    start({"--pace", "line"}, 4800);
    EXPECT_GE(fastest_wupa_us(), uart_us - 1000) << "the line pace keeps the UART's time";
    TearDown();
    start({"--pace", "none"}, 4800);
    EXPECT_LT(fastest_wupa_us(), uart_us / 2);
}

// Behind an adapter's latency timer the answer waits its 16 ms, though at 115200 baud the
// line carries it in well under one.
TEST_F(OtherLines, LatencyPaceHoldsTheBytesForTheAdaptersTimer) {
    start({"--pace", "latency:16"}, 115200);
    EXPECT_GE(fastest_wupa_us(), 16000);
    EXPECT_EQ(sent_for(ST_NO_CARD), command(CMD_SELECT).first);  // after HLTA none is READY
}

// The statuses come from the table: on the command line, in the deck, the command line
// winning; a success stays 00. The trace names them as the table does.
TEST_F(OtherLines, StatusTableFromTheCommandLineOrTheDeck) {
    start({"--status-table", "alt"});
    EXPECT_EQ(0x10, command(CMD_SELECT).first);  // no card READY
    EXPECT_EQ(0x21, command(0x99).first);
    EXPECT_EQ(0, command(CMD_REQA).first);
    std::string text;
    for (int64_t end = now_ms() + 2000; now_ms() < end && text.find("ATQA") == std::string::npos; usleep(10000))
        text = file_text(trace);
    EXPECT_NE(std::string::npos, text.find(" RD->PC 02 01 10 EE  status 10 (NO_CARD)\n")) << text;
    TearDown();

    TempFile deck("vmr410sim-deck", R"({"status_table": "single", "cards": [{"type": "A", "uid": "01020304"}]})");
    start({"--deck", deck.path});
    EXPECT_EQ(0x6F, command(CMD_SELECT).first);
    TearDown();
    start({"--deck", deck.path, "--status-table", "alt"});
    EXPECT_EQ(0x10, command(CMD_SELECT).first);
}

TEST(Simulator, BadPaceOrStatusTableIsRefusedInWords) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--pace", "fast"}, "--pace: line, none, latency or latency:MS; not 'fast'"},
        {{"--pace", "latency:0"}, "not 'latency:0'"},
        {{"--status-table", "mine"}, "unknown status table 'mine'; the tables are default, alt, single"},
    };
    for (const auto& c : cases) {
        SimProcess sim(c.first);
        std::string error = sim.all_of(sim.err, 2000);
        EXPECT_NE(std::string::npos, error.find(c.second)) << error;
        EXPECT_EQ(2, sim.wait_exit(2000)) << c.first[1];
    }
    TempFile deck("vmr410sim-deck", R"({"status_table": {"no_card": "00"}, "cards": [{"type": "A", "uid": "01020304"}]})");
    SimProcess sim({"--deck", deck.path});
    std::string error = sim.all_of(sim.err, 2000);
    EXPECT_NE(std::string::npos, error.find("status_table.no_card: 00 is success")) << error;
    EXPECT_EQ(1, sim.wait_exit(2000));
}

TEST(Simulator, QuitOnStandardInputEndsItAndRemovesItsLink) {
    std::string link = temp_path("vmr410sim-link");
    unlink(link.c_str());
    SimProcess sim({"--link", link});
    ASSERT_TRUE(sim.started());
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sim.path, target);
    sim.type("list\n");
    std::string listing = sim.read_line(sim.out, 2000);  // the banner
    listing = sim.read_line(sim.out, 2000);
    EXPECT_NE(std::string::npos, listing.find("A4 3B 1C 72")) << listing;
    sim.type("quit\n");
    EXPECT_EQ(0, sim.wait_exit(3000));
    struct stat info;
    EXPECT_NE(0, lstat(link.c_str(), &info));
}

// Typing without a line end is not kept without limit: the over-long line is dropped to
// its end, and the next command is taken as usual.
TEST(Simulator, OverlongTypedLineIsDroppedWhole) {
    SimProcess sim({});
    ASSERT_TRUE(sim.started());
    sim.type(std::string(10000, 'x') + "\nlist\nquit\n");
    std::string out = sim.all_of(sim.out, 2000);
    EXPECT_NE(std::string::npos, out.find("field command too long: dropped\n")) << out.substr(0, 300);
    EXPECT_EQ(std::string::npos, out.find("unknown field command")) << out.substr(0, 300);
    EXPECT_NE(std::string::npos, out.find("A4 3B 1C 72")) << out.substr(0, 300);
    EXPECT_EQ(0, sim.wait_exit(2000));
}

TEST(Simulator, EndOfStandardInputKeepsItServing) {
    SimProcess sim({});
    ASSERT_TRUE(sim.started());
    close(sim.in);
    sim.in = -1;
    EXPECT_EQ(-1, sim.wait_exit(300));
}

TEST(Simulator, HelpListsEveryOption) {
    SimProcess sim({"--help"});
    std::string help = sim.all_of(sim.out, 2000);
    for (const char* option : {"--deck", "--link", "--device", "--baud", "--script", "--control", "--trace",
                               "--corrupt-every", "--drop-every", "--split", "--noise-every", "--latency", "--flood",
                               "--version", "--quirk"})
        EXPECT_NE(std::string::npos, help.find(option)) << option;
    // Where an installed simulator's documentation and decks are.
    for (const char* part : {"/usr/share/doc/vmr410/vmr410sim.md", "/usr/share/doc/vmr410/decks/",
                             "2 bad command line"})
        EXPECT_NE(std::string::npos, help.find(part)) << part << " in:\n" << help;
    EXPECT_NE(std::string::npos, help.find("end of standard input it goes on serving")) << help;
    EXPECT_EQ(0, sim.wait_exit(2000));
}

TEST(Simulator, VersionIsTheProjects) {
    SimProcess sim({"--version"});
    EXPECT_EQ(std::string("vmr410sim ") + VMR410_VERSION, sim.read_line(sim.out, 2000));
    EXPECT_EQ(0, sim.wait_exit(2000));
    // Nothing after --version, and a usage error is status 2, as vmr410's.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version", "extra"},
                                                 std::vector<std::string>{"--version", "--latency", "5"}}) {
        SimProcess extra(args);
        EXPECT_NE(std::string::npos, extra.all_of(extra.err, 2000).find("--version")) << args[1];
        EXPECT_EQ("", extra.all_of(extra.out, 2000)) << args[1];
        EXPECT_EQ(2, extra.wait_exit(2000)) << args[1];
    }
}

// A value out of range is refused, never cast into another: the message names the option
// and says in words what it takes.
TEST(Simulator, BadOptionValuesAreRefusedInWords) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--corrupt-every", "0"}, "--corrupt-every: a whole number, 1 or more, up to 4294967295; not '0'"},
        {{"--drop-every", "4294967296"}, "--drop-every: a whole number, 1 or more, up to 4294967295; not '4294967296'"},
        {{"--noise-every", "2.5"}, "--noise-every: a whole number, 1 or more"},
        {{"--latency", "abc"}, "--latency: milliseconds, a number from 0 to 60000; not 'abc'"},
        {{"--latency", "1e300"}, "--latency: milliseconds, a number from 0 to 60000; not '1e300'"},
        {{"--split", "inf"}, "--split: milliseconds, a number from 0 to 60000; not 'inf'"},
        {{"--flood", "1e300"}, "--flood: seconds, a number more than 0, up to 86400; not '1e300'"},
        {{"--flood", "0"}, "--flood: seconds, a number more than 0"},
        {{"--device", "/dev/null", "--baud", "1000"}, "--baud: one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400; not '1000'"},
    };
    for (const auto& c : cases) {
        SimProcess sim(c.first);
        std::string error = sim.all_of(sim.err, 2000);
        EXPECT_NE(std::string::npos, error.find(c.second)) << c.first[0] << ": " << error;
        EXPECT_EQ(2, sim.wait_exit(2000)) << c.first[0];
    }
    // Every other command-line error is a usage error too.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--frobnicate"},
                                                 std::vector<std::string>{"--deck"},
                                                 std::vector<std::string>{"--link", "/tmp/x", "--device", "/dev/null"},
                                                 std::vector<std::string>{"--quirk", "no-such-quirk"},
                                                 std::vector<std::string>{"stray"}}) {
        SimProcess sim(args);
        EXPECT_NE("", sim.all_of(sim.err, 2000)) << args[0];
        EXPECT_EQ(2, sim.wait_exit(2000)) << args[0];
    }
}

TEST(Simulator, ScriptTimeOutOfRangeIsRefusedNamingTheLine) {
    TempFile script("vmr410sim-script", "1 list\ninf list\n");
    SimProcess sim({"--script", script.path});
    std::string error = sim.all_of(sim.err, 2000);
    EXPECT_NE(std::string::npos, error.find("line 2: 'inf' is not a time: seconds, a number from 0 to 86400")) << error;
    EXPECT_EQ(1, sim.wait_exit(2000));
}

TEST(Simulator, OneCardIsOneCard) {
    TempFile deck("vmr410sim-deck", R"({"cards": [{"type": "A", "uid": "01 02 03 04"}]})");
    SimProcess sim({"--deck", deck.path});
    ASSERT_TRUE(sim.started());
    EXPECT_NE(std::string::npos, sim.read_line(sim.out, 2000).find("1 card in the field;"));
}

TEST(Simulator, BadDeckIsRefusedNamingTheField) {
    TempFile deck("vmr410sim-deck", R"({"cards": [{"type": "A", "uid": "01 02"}]})");
    SimProcess sim({"--deck", deck.path});
    std::string error = sim.all_of(sim.err, 2000);
    EXPECT_NE(std::string::npos, error.find("cards[0].uid: expected 4 bytes, got 2")) << error;
    EXPECT_EQ(1, sim.wait_exit(2000));
}

// A device as the deck: refused at its cap, not read until memory runs out.
TEST(Simulator, ADeckWithoutEndIsRefused) {
    SimProcess sim({"--deck", "/dev/zero"});
    std::string error = sim.all_of(sim.err, 5000);
    EXPECT_NE(std::string::npos, error.find("--deck /dev/zero: more than 16777216 bytes")) << error;
    EXPECT_EQ(1, sim.wait_exit(5000));
}

TEST(Simulator, ScriptRunsItsTimeline) {
    TempFile script("vmr410sim-script", "0.1 remove 1\n0.3 quit\n");
    SimProcess sim({"--script", script.path});
    ASSERT_TRUE(sim.started());
    std::string out = sim.all_of(sim.out, 1500);
    EXPECT_NE(std::string::npos, out.find("card 1 left the field")) << out;
    EXPECT_EQ(0, sim.wait_exit(2000));
}

}  // namespace
