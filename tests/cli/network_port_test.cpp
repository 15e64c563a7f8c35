// The tools on modules behind a network: ser2net 4 in front of the simulator's pty on
// 127.0.0.1, over rfc2217:// and socket://, and the faults ser2net cannot make (a server
// that says nothing, a proxy that splits, delays or drops). No address but 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "ser2net_runner.h"
#include "sim_runner.h"
#include "tool_runner.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> with_port(const std::string& port, std::vector<std::string> args,
                                   const std::string& baud = "115200") {
    args.insert(args.begin(), {"-p", port, "-b", baud});
    return args;
}

// The lines of what went wrong: socket://'s note on the rate is no failure.
int error_lines(const ToolRun& r) {
    int n = 0;
    for (const std::string& line : lines_of(r.err))
        if (line.compare(0, 14, "vmr410: note: ") != 0) ++n;
    return n;
}

const char* SOCKET_NOTE =
    "vmr410: note: socket:// sets nothing on the server: its line must already run at 115200 baud (-b)\n";

const std::string SIXTEEN_FF(32, 'F');

}  // namespace

// What a module answers comes out the same over the pty, rfc2217:// and socket://: LEN 0
// answers (02 00 FF, its checksum an FF byte the telnet side doubles), a block of sixteen FF
// bytes written and read back, and the status of every command.
TEST(NetworkPort, AnswersComeAsOnThePtyOverEachForm) {
    const std::vector<std::string> commands = {"reqa", "select", "auth", "4", "write", "4", SIXTEEN_FF,
                                               "read", "4", "hlta", "read", "4", "wupa", "select"};
    for (const char* quirk : {"", "len-zero"}) {
        std::vector<std::string> sim_args;
        if (*quirk) sim_args = {"--quirk", quirk};
        SimRunner direct(sim_args);
        ASSERT_FALSE(direct.path.empty());
        std::vector<std::string> on_pty = commands;
        on_pty.insert(on_pty.begin(), "--keep-going");
        const ToolRun expected = run_tool(with_port(direct.path, on_pty));
        ASSERT_NE(expected.out.find("FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"), std::string::npos)
            << expected.out << expected.err;
        for (const char* form : {"rfc2217", "socket"}) {
            SimRunner sim(sim_args);
            Ser2net server(sim.path, form);
            ASSERT_TRUE(server.listening()) << file_text(server.log);
            const ToolRun r = run_tool(with_port(server.url(), on_pty));
            EXPECT_EQ(r.status, expected.status) << form << " " << quirk << ": " << r.err;
            EXPECT_EQ(r.out, expected.out) << form << " " << quirk;
            // socket:// says once that the rate is the server's; rfc2217:// has set it.
            if (*quirk == 0) {
                EXPECT_EQ(r.err, strcmp(form, "socket") == 0 ? SOCKET_NOTE : "") << form;
            }
        }
    }
}

// The rate asked is the rate the server's line runs at: the simulator paces its pty by the
// rate set on it, and WUPA takes at least 10.4 ms at 9600 (4 bytes in, 6 out, 10 bits a byte).
// The rate can be given as ?baud= too, and must then agree with -b.
TEST(NetworkPort, TheRateAskedIsSetOnTheServersLine) {
    for (const bool in_address : {false, true}) {
        SimRunner sim;
        Ser2net server(sim.path, "rfc2217");
        ASSERT_TRUE(server.listening()) << file_text(server.log);
        std::vector<std::string> args = {"-p", server.url(), "-b", "9600"};
        if (in_address) args = {"-p", server.url() + "?baud=9600"};
        args.insert(args.end(), {"--json", "wupa", "select", "hlta", "wupa"});
        const ToolRun r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 4u) << r.out;
        const nlohmann::json wupa = nlohmann::json::parse(lines[3]);
        EXPECT_EQ(wupa["data"], "04 00");
        EXPECT_GE(wupa["ms"].get<double>(), 10.0) << "WUPA at 9600 cannot be in sooner: " << lines[2];
    }
}

// A run the port failed under: status 3, and the command it failed under says so in the
// last line, once, as a close in order or a reset (when the end left a command of ours
// unread); nothing after it.
static void expect_port_failed(const ToolRun& r, const std::string& url, const std::string& context) {
    EXPECT_EQ(r.status, 3) << context << ": " << r.err;
    const std::vector<std::string> out = lines_of(r.out);
    ASSERT_FALSE(out.empty()) << context;
    const std::string failed = "the port failed: " + url + ": ";
    const size_t at = out.back().find(failed);
    ASSERT_NE(at, std::string::npos) << context << ": " << out.back();
    const std::string why = out.back().substr(at + failed.size());
    EXPECT_TRUE(why.compare(0, 32, "the server closed the connection") == 0 ||
                why.compare(0, 40, "the connection failed: Connection reset ") == 0)
        << context << ": " << why;
    EXPECT_EQ(r.out.find("the port failed"), r.out.rfind("the port failed")) << context << ": one message";
}

// ser2net killed during a run: the port fails (status 3, one message naming the address),
// the run stops, and soon: the close is seen at the next read.
TEST(NetworkPort, AServerKilledMidRunFailsThePortAndStopsTheRun) {
    for (const char* form : {"rfc2217", "socket"}) {
        const std::string trace = temp_file("killed-trace");
        SimRunner sim({"--trace", trace});
        Ser2net server(sim.path, form);
        ASSERT_TRUE(server.listening()) << file_text(server.log);
        std::vector<std::string> args = {"-p", server.url(), "-b", "115200"};
        for (int i = 0; i < 20000; ++i) args.insert(args.end(), {"wupa", "select", "hlta"});
        ToolRun r;
        std::chrono::steady_clock::time_point killed;
        std::thread tool([&] { r = run_tool(args, "", -1, 60000); });
        // Killed once the run is under way, however long a loaded machine takes to start it.
        for (int waited = 0; waited < 20000 && count_of(file_text(trace), " PC->RD ") < 30; waited += 10)
            usleep(10 * 1000);
        killed = std::chrono::steady_clock::now();
        server.stop(SIGKILL);
        tool.join();
        const double after = seconds_since(killed);
        expect_port_failed(r, server.url(), form);
        EXPECT_EQ(error_lines(r), 0) << form << ": " << r.err;
        EXPECT_LT(after, 3.0) << form << ": the run went on after the server was gone";
        EXPECT_GT(lines_of(r.out).size(), 10u) << "the run had started";
        unlink(trace.c_str());
    }
}

// A connection cut by what is between (here a proxy that drops it) is the port failing too.
TEST(NetworkPort, AConnectionDroppedOnTheWayFailsThePort) {
    SimRunner sim;
    Ser2net server(sim.path, "rfc2217");
    ASSERT_TRUE(server.listening());
    FaultProxy proxy(server.port, false, 0, 300);
    std::vector<std::string> args = {"-p", proxy.url(), "-b", "115200"};
    for (int i = 0; i < 2000; ++i) args.insert(args.end(), {"wupa", "select", "hlta"});
    const ToolRun r = run_tool(args, "", -1, 60000);
    EXPECT_TRUE(proxy.dropped);
    expect_port_failed(r, proxy.url(), "proxy");
}

// Split into single bytes both ways, or delayed, the telnet stream still gives the same
// answers: negotiation, doubled FF bytes and frames survive any split.
TEST(NetworkPort, EverySplitAndADelayOnTheWayGiveTheSameAnswers) {
    const std::vector<std::string> commands = {"reqa", "select", "auth", "4", "write", "4", SIXTEEN_FF,
                                               "read", "4", "auth", "4", "FFFFFFFFFFFF", "wupa"};
    SimRunner direct;
    const ToolRun expected = run_tool(with_port(direct.path, commands));
    struct Case {
        const char* what;
        bool split;
        int delay_ms;
    } cases[] = {{"single bytes", true, 0}, {"40 ms late", false, 40}, {"both", true, 20}};
    for (const Case& c : cases) {
        SimRunner sim;
        Ser2net server(sim.path, "rfc2217");
        ASSERT_TRUE(server.listening());
        FaultProxy proxy(server.port, c.split, c.delay_ms);
        const ToolRun r = run_tool(with_port(proxy.url(), commands));
        EXPECT_EQ(r.status, expected.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, expected.out) << c.what;
    }
}

// What the client asks of an RFC 2217 server: its opening at once, before any answer; then
// the rate, 8 data bits, no parity, 1 stop bit and no flow control, DTR and RTS off, and a
// purge of what the server held. What the server says it set is held against what was
// asked, and every answer awaited must come.
TEST(NetworkPort, TheServersAnswersAreHeldAgainstWhatWasAsked) {
    {
        FakeRfc2217Server server(0, true);
        const ToolRun r = run_tool({"-p", server.url(), "-b", "57600", "-t", "100", "reqa"});
        server.stop();
        EXPECT_EQ(r.status, 4) << "the settings were taken; the fake line says nothing: " << r.err;
        EXPECT_EQ(server.first_bytes, (std::vector<uint8_t>{255, 251, 0, 255, 253, 0, 255, 251, 44}));
        const std::vector<std::pair<int, uint32_t>> asked = {{1, 57600}, {2, 8}, {3, 1}, {4, 1},
                                                             {5, 1}, {5, 8}, {5, 12}, {12, 3}};
        EXPECT_EQ(server.commands, asked);
    }
    {
        FakeRfc2217Server server(9600, true);
        const ToolRun r = run_tool({"-p", server.url(), "-b", "115200", "reqa"});
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("at 115200 baud, 8N1: the server set 9600 baud, 115200 was asked"), std::string::npos)
            << r.err;
    }
    {
        FakeRfc2217Server server(0, false);
        const auto start = std::chrono::steady_clock::now();
        const ToolRun r = run_tool({"-p", server.url(), "-b", "115200", "reqa"});
        EXPECT_LT(seconds_since(start), 10.0);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("the server did not confirm the flow control within 3 s"), std::string::npos) << r.err;
    }
}

// A server that accepts and then says nothing: given up within a few seconds, saying so.
// A plain telnet port (no COM-PORT-OPTION): one line, the rate could not be set.
TEST(NetworkPort, ASilentServerAndAPlainTelnetPortAreSaidInOneLine) {
    SilentServer silent;
    const auto start = std::chrono::steady_clock::now();
    const ToolRun r = run_tool({"-p", "rfc2217://127.0.0.1:" + std::to_string(silent.port), "reqa"});
    EXPECT_LT(seconds_since(start), 10.0);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(error_lines(r), 1) << r.err;
    EXPECT_NE(r.err.find("did not answer the telnet negotiation within 3 s"), std::string::npos) << r.err;

    SimRunner sim;
    Ser2net telnet(sim.path, "telnet");
    ASSERT_TRUE(telnet.listening()) << file_text(telnet.log);
    const ToolRun plain = run_tool({"-p", "rfc2217://127.0.0.1:" + std::to_string(telnet.port), "reqa"});
    EXPECT_EQ(plain.status, 3) << plain.err;
    EXPECT_EQ(error_lines(plain), 1) << plain.err;
    EXPECT_NE(plain.err.find("refused COM-PORT-OPTION (RFC 2217), so the rate cannot be set"), std::string::npos)
        << plain.err;
}

// A second client while one holds the port: ser2net says why and closes; its words are shown.
TEST(NetworkPort, ASecondClientIsRefusedWithTheServersWords) {
    for (const char* form : {"rfc2217", "socket"}) {
        SimRunner sim;
        Ser2net server(sim.path, form);
        ASSERT_TRUE(server.listening());
        const int first = connect_to(server.port);
        ASSERT_GE(first, 0);
        usleep(300 * 1000);  // ser2net has opened the device for it
        const ToolRun r = run_tool(with_port(server.url(), {"reqa"}));
        close(first);
        // rfc2217:// hears it while it opens; socket:// at its first command.
        EXPECT_EQ(r.status, 3) << form << ": " << r.out << r.err;
        EXPECT_EQ(error_lines(r) + (int)lines_of(r.out).size(), 1) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("saying \"Port already in use\""), std::string::npos) << form << ": " << r.out << r.err;
    }
}

// Bad addresses are the command line's (status 2) and nothing is sent: the server listening
// at the address never sees a connection.
TEST(NetworkPort, BadAddressesAreUsageErrorsAndReachNothing) {
    SilentServer listening;
    const std::string at = "127.0.0.1:" + std::to_string(listening.port);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"-p", "rfc2217://" + at + "?baud=1200", "reqa"}, "the rate '1200' is not one of the module's"},
        {{"-p", "rfc2217://" + at + ":9600", "reqa"}, "(the rate is given as ?baud=RATE)"},
        {{"-p", "socket://" + at + "?baud=9601", "reqa"}, "the rate '9601' is not one of the module's"},
        {{"-p", "telnet://" + at, "reqa"}, "'telnet://' is no address form the tools take"},
        {{"-p", "rfc2217://127.0.0.1", "reqa"}, "has no TCP port after the host"},
        {{"-p", "rfc2217://::1:" + std::to_string(listening.port), "reqa"}, "an IPv6 address goes in brackets"},
        {{"-p", "rfc2217://" + at + "?baud=9600", "-b", "115200", "reqa"}, "-p asks 9600 baud (?baud=), -b 115200: give the rate once"},
        {{"-p", "rfc2217://" + at + "?baud=1200", "check"}, "the rate '1200' is not one of the module's"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool(c.args);
        EXPECT_EQ(r.status, 2) << c.args[1] << ": " << r.err;
        EXPECT_EQ(error_lines(r), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[1] << " gave: " << r.err;
    }
    usleep(100 * 1000);
    EXPECT_EQ(listening.accepted, 0) << "a bad address reached the server";
}

// Nothing listening: status 3 naming host and port, at once (a refusal takes no waiting).
TEST(NetworkPort, ARefusedConnectionIsStatus3NamingHostAndPort) {
    const int port = free_tcp_port();
    for (const std::string& url : {"rfc2217://127.0.0.1:" + std::to_string(port), "socket://127.0.0.1:" + std::to_string(port),
                                   "rfc2217://[::1]:" + std::to_string(port)}) {
        const auto start = std::chrono::steady_clock::now();
        const ToolRun r = run_tool({"-p", url, "reqa"});
        EXPECT_LT(seconds_since(start), 2.0) << url;
        EXPECT_EQ(r.status, 3) << url << ": " << r.err;
        EXPECT_NE(r.err.find("cannot open " + url + ": "), std::string::npos) << r.err;
        EXPECT_EQ(error_lines(r), 1) << r.err;
    }
}

// A host that never answers the connection (here a listener whose queue is full, so its
// SYNs are dropped, as an unreachable host's are): given up within a few seconds, status 3,
// naming the address.
TEST(NetworkPort, AHostThatNeverAnswersTheConnectionIsGivenUpNamingIt) {
    const int port = free_tcp_port();
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    ASSERT_EQ(bind(listener, (sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<int> queued;
    for (int i = 0; i < 3; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, (sockaddr*)&a, sizeof a);
        queued.push_back(fd);
    }
    usleep(200 * 1000);
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(port);
    const auto start = std::chrono::steady_clock::now();
    const ToolRun r = run_tool({"-p", url, "reqa"});
    const double took = seconds_since(start);
    for (int fd : queued) close(fd);
    close(listener);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("cannot open " + url + ": "), std::string::npos) << r.err;
    EXPECT_EQ(error_lines(r), 1) << r.err;
    EXPECT_LT(took, 10.0);
}

// The module check runs its battery over the network as on the pty.
TEST(NetworkPort, TheCheckPassesOverEachForm) {
    for (const char* form : {"rfc2217", "socket"}) {
        SimRunner sim;
        Ser2net server(sim.path, form);
        ASSERT_TRUE(server.listening());
        const ToolRun r = run_tool(with_port(server.url(), {"check"}), "", -1, 120000);
        EXPECT_EQ(r.status, 0) << form << ": " << r.out << r.err;
        EXPECT_NE(r.out.find("0 failed"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("(" + server.url() + " at 115200 baud)"), std::string::npos) << r.out;
    }
}

// A path longer than any buffer once held is opened whole or refused, never cut: here its
// first 299 characters name a link to a simulator, and the whole path names nothing.
TEST(LongPort, APathIsNeverCutToWhatItsStartNames) {
    SimRunner sim;
    std::string dir = "/tmp/vmr410-long-XXXXXX";
    dir = mkdtemp(&dir[0]);
    // Folders of 100 characters: no one name may pass 255.
    std::string prefix = dir;
    while (prefix.size() + 101 < 299) {
        prefix += "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(prefix.c_str(), 0700), 0);
    }
    prefix += "/" + std::string(299 - prefix.size() - 1, 'p');
    ASSERT_EQ(prefix.size(), 299u);
    ASSERT_EQ(symlink(sim.path.c_str(), prefix.c_str()), 0);
    const ToolRun cut = run_tool(with_port(prefix + "-and-more", {"reqa"}));
    EXPECT_EQ(cut.status, 3) << cut.out;
    EXPECT_NE(cut.err.find("No such file or directory"), std::string::npos) << cut.err;
    EXPECT_EQ(cut.out.find("REQA  00"), std::string::npos) << "the cut path's device answered";
    const ToolRun whole = run_tool(with_port(prefix, {"reqa"}));
    EXPECT_EQ(whole.status, 0) << whole.err;
    const ToolRun too_long = run_tool(with_port("/tmp/" + std::string(5000, 'x'), {"reqa"}));
    EXPECT_EQ(too_long.status, 2);
    EXPECT_NE(too_long.err.find("characters long; at most 4095 are taken"), std::string::npos) << too_long.err;
    const std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
}
