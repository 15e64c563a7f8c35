// What the tool prints reaches a pipe as it happens, not at the end: each line is timed as
// it arrives. Ctrl-C (SIGINT) ends a run with what was found so far and a summary.
#include <gtest/gtest.h>
#include <pty.h>

#include <chrono>
#include <memory>

#include "sim_runner.h"
#include "tool_runner.h"

namespace {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

struct TimedLine {
    double ms;  // since the start
    std::string text;
};

// vmr410 with its standard output on a pipe (standard error on err_fd, or a pipe too).
struct LiveTool {
    pid_t pid = -1;
    int out = -1, err = -1;
    double start = now_ms();
    std::string partial, err_text;
    int status = -1;
    double ended_ms = -1;

    LiveTool(const std::vector<std::string>& args, int err_fd = -1) {
        int out_pipe[2], err_pipe[2];
        if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return;
        private_state_home();
        pid = fork();
        if (pid == 0) {
            dup2(open("/dev/null", O_RDONLY), 0);
            dup2(out_pipe[1], 1);
            dup2(err_fd >= 0 ? err_fd : err_pipe[1], 2);
            std::vector<char*> argv{(char*)VMR410_PATH};
            for (const std::string& a : args) argv.push_back((char*)a.c_str());
            argv.push_back(nullptr);
            execv(VMR410_PATH, argv.data());
            _exit(127);
        }
        close(out_pipe[1]);
        close(err_pipe[1]);
        out = out_pipe[0];
        err = err_pipe[0];
        fcntl(err, F_SETFL, O_NONBLOCK);
    }
    ~LiveTool() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(out);
        close(err);
    }

    // The next line on standard output, with the time it came; false at the end or after
    // timeout_ms.
    bool next_line(TimedLine* line, int timeout_ms = 20000) {
        const double until = now_ms() + timeout_ms;
        for (;;) {
            const size_t end = partial.find('\n');
            if (end != std::string::npos) {
                line->text = partial.substr(0, end);
                partial.erase(0, end + 1);
                return true;
            }
            pollfd p = {out, POLLIN, 0};
            const int left = (int)(until - now_ms());
            if (left <= 0 || poll(&p, 1, left) <= 0) return false;
            char buffer[4096];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) return false;
            line->ms = now_ms() - start;
            partial.append(buffer, (size_t)n);
        }
    }
    std::vector<TimedLine> rest() {
        std::vector<TimedLine> lines;
        TimedLine line;
        while (next_line(&line)) lines.push_back(line);
        return lines;
    }
    // Waits for the exit; false when it did not come within timeout_ms.
    bool wait(int timeout_ms = 20000) {
        for (double until = now_ms() + timeout_ms; now_ms() < until; usleep(2000)) {
            int raw = 0;
            if (waitpid(pid, &raw, WNOHANG) == pid) {
                ended_ms = now_ms() - start;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                pid = -1;
                char buffer[4096];
                ssize_t n;
                while ((n = read(err, buffer, sizeof buffer)) > 0) err_text.append(buffer, (size_t)n);
                return true;
            }
        }
        return false;
    }
};

TEST(LiveOutput, AnticollFindsReachAPipeAsTheyComeInTextAndJson) {
    for (const char* json : {"", "--json"}) {
        SimRunner sim;
        std::vector<std::string> args = {"-p", sim.path, "-b", "115200", "anticoll", "--seconds", "2"};
        if (*json) args.insert(args.begin(), json);
        LiveTool tool(args);
        TimedLine first;
        ASSERT_TRUE(tool.next_line(&first)) << json;
        EXPECT_NE(std::string::npos, first.text.find("A4 3B 1C 72")) << first.text;
        const std::vector<TimedLine> rest = tool.rest();
        ASSERT_TRUE(tool.wait());
        EXPECT_EQ(0, tool.status) << tool.err_text;
        ASSERT_FALSE(rest.empty());
        // The three cards are found at once; the run goes on for its two seconds.
        EXPECT_GE(tool.ended_ms, 2000) << json;
        EXPECT_LT(first.ms + 1000, rest.back().ms) << json << ": the first find came with the summary";
    }
}

TEST(LiveOutput, CtrlCEndsAnticollWithItsFindsAndTheSummary) {
    SimRunner sim;
    LiveTool tool({"-p", sim.path, "-b", "115200", "anticoll", "--seconds", "60"});
    TimedLine find;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tool.next_line(&find));  // the deck's three cards
    kill(tool.pid, SIGINT);
    std::vector<TimedLine> lines = tool.rest();
    ASSERT_TRUE(tool.wait(10000)) << "Ctrl-C did not end the run";
    EXPECT_EQ(130, tool.status);
    EXPECT_LT(tool.ended_ms, 30000);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0u, lines.back().text.find("ANTICOLL  3 finds of 3 cards in ")) << lines.back().text;
    EXPECT_EQ("vmr410: interrupted\n", tool.err_text);
}

TEST(LiveOutput, CtrlCEndsAScriptWithItsSummary) {
    SimRunner sim({"--latency", "100"});
    std::string lines_text;
    // Each pass wakes the cards, selects one and halts it: every line answers 00 on real cards.
    const char* pass[] = {"wupa => 00 ...\n", "select => 00 ...\n", "hlta => 00\n"};
    for (int i = 0; i < 100; ++i) lines_text += pass[i % 3];
    const std::string script = temp_file("script");
    std::ofstream(script) << lines_text;
    LiveTool tool({"-p", sim.path, "script", script});
    TimedLine first;
    ASSERT_TRUE(tool.next_line(&first));
    kill(tool.pid, SIGINT);
    const std::vector<TimedLine> lines = tool.rest();
    ASSERT_TRUE(tool.wait(10000));
    unlink(script.c_str());
    EXPECT_EQ(130, tool.status);
    ASSERT_FALSE(lines.empty());
    // Fewer than the hundred lines ran, all that ran passed, and the rest are counted.
    const std::string& summary = lines.back().text;
    int passed = -1, failed = -1, not_run = -1;
    ASSERT_EQ(3, sscanf(summary.c_str(), "%d passed, %d failed, %d not run", &passed, &failed, &not_run))
        << summary;
    EXPECT_EQ(0, failed) << summary;
    EXPECT_LT(passed, 100) << summary;
    EXPECT_EQ(100, passed + not_run) << summary;
}

// Every row of the check as it finishes; the progress line is for a terminal only.
TEST(LiveOutput, CheckRowsComeAsEachCheckFinishesAndAPipeSeesNoProgress) {
    SimRunner sim({"--latency", "5"});
    LiveTool tool({"-p", sim.path, "-b", "115200", "check"});
    std::vector<TimedLine> lines;
    TimedLine line;
    while (tool.next_line(&line)) lines.push_back(line);
    ASSERT_TRUE(tool.wait());
    ASSERT_GE(lines.size(), 20u);
    EXPECT_EQ(0u, lines[0].text.find("CHECK ")) << lines[0].text;
    EXPECT_EQ(0u, lines[1].text.find("framing ")) << lines[1].text;
    // The timing, last, takes hundreds of round trips: the first rows are out long before.
    EXPECT_LT(lines[1].ms + 300, lines.back().ms) << "the rows came with the summary";
    EXPECT_EQ(std::string::npos, tool.err_text.find("check 1/")) << tool.err_text;
}

TEST(LiveOutput, CheckShowsItsProgressOnATerminalAndCtrlCEndsItWithASummary) {
    SimRunner sim({"--latency", "5"});
    int master, slave;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    const std::string json = temp_file("json");
    LiveTool tool({"-p", sim.path, "-b", "115200", "check", "--json", json}, slave);
    close(slave);
    TimedLine head, framing;
    ASSERT_TRUE(tool.next_line(&head));
    ASSERT_TRUE(tool.next_line(&framing));
    // Ctrl-C once the second check is under way: one asked before it began would rightly
    // keep it from starting, and from showing its progress.
    std::string terminal;
    char buffer[4096];
    fcntl(master, F_SETFL, O_NONBLOCK);
    const auto read_terminal = [&] {
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) terminal.append(buffer, (size_t)n);
    };
    for (int waited = 0; terminal.find("check 2/18 errors...") == std::string::npos && waited < 10000; waited += 5) {
        pollfd p = {master, POLLIN, 0};
        poll(&p, 1, 5);
        read_terminal();
    }
    kill(tool.pid, SIGINT);
    const std::vector<TimedLine> lines = tool.rest();
    ASSERT_TRUE(tool.wait(15000));
    read_terminal();
    close(master);
    EXPECT_NE(std::string::npos, terminal.find("check 1/18 framing...")) << terminal;
    EXPECT_NE(std::string::npos, terminal.find("check 2/18 errors...")) << terminal;
    EXPECT_EQ(130, tool.status);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(0u, lines[lines.size() - 2].text.find("interrupted: ")) << lines[lines.size() - 2].text;
    EXPECT_NE(std::string::npos, lines[lines.size() - 2].text.find(" of 18 checks ran"));
    EXPECT_NE(std::string::npos, lines.back().text.find(" passed, ")) << lines.back().text;
    // The file is written with the checks that ran, and says the run was cut short.
    EXPECT_NE(std::string::npos, file_text(json).find("\"interrupted\": true")) << file_text(json);
    unlink(json.c_str());
}

}  // namespace
