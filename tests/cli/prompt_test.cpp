// The prompt on a real terminal: vmr410 with a pty as its controlling terminal, typed at
// key by key, against the real simulator. Also the prompt's decisions on their own.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <cstring>

#include "cli/prompt.h"
#include "sim_runner.h"
#include "tool_runner.h"

namespace {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// vmr410 on a terminal of its own (a new session, the pty its controlling terminal).
struct TerminalTool {
    int master = -1;
    pid_t pid = -1;
    std::string screen;  // everything it wrote, escape sequences and all
    int status = -2;

    TerminalTool(const std::vector<std::string>& args, const std::string& state_home) {
        winsize size = {24, 80, 0, 0};
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return;
        pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            close(master);
            setenv("TERM", "vt100", 1);
            setenv("XDG_STATE_HOME", state_home.c_str(), 1);
            setenv("HOME", state_home.c_str(), 1);  // no ~/.editrc of the user's
            std::vector<char*> argv{(char*)VMR410_PATH};
            for (const std::string& a : args) argv.push_back((char*)a.c_str());
            argv.push_back(nullptr);
            execv(VMR410_PATH, argv.data());
            _exit(127);
        }
        close(slave);
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~TerminalTool() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(master);
    }
    void pump(int ms) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) screen.append(buffer, (size_t)n);
    }
    // Waits until text has shown count times (generously).
    bool shows(const std::string& text, int count = 1, int timeout_ms = 15000) {
        for (double until = now_ms() + timeout_ms; now_ms() < until; pump(20)) {
            int seen = 0;
            for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++seen;
            if (seen >= count) return true;
        }
        return false;
    }
    void type(const std::string& keys) {
        ASSERT_EQ((ssize_t)keys.size(), write(master, keys.data(), keys.size()));
    }
    // Types a line once the prompt is there for it.
    void line(const std::string& keys, int prompts) {
        ASSERT_TRUE(shows("vmr410> ", prompts)) << screen;
        type(keys);
    }
    bool ended(int timeout_ms = 15000) {
        for (double until = now_ms() + timeout_ms; now_ms() < until; pump(20)) {
            int raw = 0;
            if (waitpid(pid, &raw, WNOHANG) == pid) {
                pid = -1;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                return true;
            }
        }
        return false;
    }
};

std::string temp_folder() {
    char name[] = "/tmp/vmr410-state-XXXXXX";
    return mkdtemp(name) ? name : "";
}

void remove_folder(const std::string& path) {
    const std::string command = "rm -rf '" + path + "'";
    EXPECT_EQ(0, system(command.c_str()));
}

TEST(PromptOnAPty, EditsRecallsCancelsAndKeepsItsHistory) {
    SimRunner sim;
    const std::string state = temp_folder();
    TerminalTool tool({"-p", sim.path, "-b", "115200"}, state);
    tool.line("wupa\r", 1);
    ASSERT_TRUE(tool.shows("WUPA  00")) << tool.screen;
    tool.line("select\r", 2);
    tool.line("hlta\r", 3);
    ASSERT_TRUE(tool.shows("HLTA  00")) << tool.screen;
    // Up three times recalls wupa: the halted card wakes again.
    tool.line("\x1b[A\x1b[A\x1b[A\r", 4);
    EXPECT_TRUE(tool.shows("WUPA  00", 2)) << tool.screen;
    // Ctrl-A and Ctrl-E move along the line, as in a shell: "elect" becomes "select".
    tool.line("elect\x01s\x05\r", 5);
    EXPECT_TRUE(tool.shows("SELECT  00", 2)) << tool.screen;
    // Ctrl-C drops what was typed: "wup" never meets the "a" typed after it.
    tool.line("wup", 6);
    usleep(100000);
    tool.type("\x03");
    tool.line("a\r", 7);
    EXPECT_TRUE(tool.shows("unknown command 'a'")) << tool.screen;
    // quit in any case, with blanks around it; a failed command makes the status 1.
    tool.line("  QUIT \r", 8);
    ASSERT_TRUE(tool.ended()) << tool.screen;
    EXPECT_EQ(1, tool.status) << tool.screen;
    const std::string history = file_text(state + "/vmr410/history");
    for (const char* kept : {"wupa", "select", "hlta", "QUIT"})
        EXPECT_NE(std::string::npos, history.find(kept)) << kept << " not in " << history;
    remove_folder(state);
}

TEST(PromptOnAPty, RunsTheCheckAndAScriptFromTheTerminalAndEndsAtCtrlD) {
    SimRunner sim;
    const std::string state = temp_folder();
    TerminalTool tool({"-p", sim.path, "-b", "115200"}, state);
    // script - reads the terminal up to Ctrl-D; the prompt goes on after it.
    tool.line("script -\r", 1);
    usleep(200000);
    tool.type("wupa => 00 04 00\rselect => 00 28 ...\r");
    usleep(200000);
    tool.type("\x04");
    EXPECT_TRUE(tool.shows("2 passed, 0 failed")) << tool.screen;
    tool.line("hlta\r", 2);
    tool.line("Check --runs 2\r", 3);
    EXPECT_TRUE(tool.shows("CHECK ")) << tool.screen;
    EXPECT_TRUE(tool.shows(" skipped in ")) << tool.screen;
    EXPECT_TRUE(tool.shows("check 1/18 framing...")) << tool.screen;  // stderr is the terminal
    // Ctrl-D on an empty line ends the prompt.
    tool.line("\x04", 4);
    ASSERT_TRUE(tool.ended()) << tool.screen;
    EXPECT_NE(-1, tool.status) << tool.screen;
    remove_folder(state);
}

TEST(PromptOnAPty, CtrlCEndsTheCommandRunningAndThePromptGoesOn) {
    SimRunner sim;
    const std::string state = temp_folder();
    TerminalTool tool({"-p", sim.path, "-b", "115200"}, state);
    tool.line("anticoll --seconds 60\r", 1);
    ASSERT_TRUE(tool.shows("find 3")) << tool.screen;
    tool.type("\x03");
    EXPECT_TRUE(tool.shows("3 finds of 3 cards", 1, 10000)) << tool.screen;
    // Ctrl-C while a script is typed drops it: its line never runs.
    tool.line("script -\r", 2);
    usleep(200000);
    tool.type("hlta\r");
    usleep(200000);
    tool.type("\x03");
    EXPECT_TRUE(tool.shows("script cancelled")) << tool.screen;
    tool.line("exit\r", 3);
    ASSERT_TRUE(tool.ended()) << tool.screen;
    EXPECT_EQ(0, tool.status) << tool.screen;
    EXPECT_EQ(std::string::npos, tool.screen.find("HLTA  ")) << tool.screen;
    remove_folder(state);
}

TEST(PromptDecisions, QuitExitAndHelpInAnyCaseWithBlanksAround) {
    const std::pair<const char*, int> cases[] = {
        {"quit", PROMPT_QUIT},   {"  QUIT ", PROMPT_QUIT}, {"Exit", PROMPT_QUIT},
        {"\texit\r", PROMPT_QUIT}, {"quit # done", PROMPT_QUIT},
        {"HELP", PROMPT_HELP},   {" ? ", PROMPT_HELP},
        {"", PROMPT_EMPTY},      {"   ", PROMPT_EMPTY},     {"# a note", PROMPT_EMPTY},
        {"reqa", PROMPT_COMMAND}, {"quit now", PROMPT_COMMAND}, {"quitter", PROMPT_COMMAND},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, prompt_kind(c.first)) << "'" << c.first << "'";
}

TEST(PromptDecisions, TheHistoryFileFollowsTheXdgStateFolder) {
    EXPECT_EQ("/s/vmr410/history", history_file_path("/s", "/home/u"));
    EXPECT_EQ("/home/u/.local/state/vmr410/history", history_file_path(nullptr, "/home/u"));
    EXPECT_EQ("/home/u/.local/state/vmr410/history", history_file_path("", "/home/u"));
    // A relative XDG_STATE_HOME is to be ignored.
    EXPECT_EQ("/home/u/.local/state/vmr410/history", history_file_path("state", "/home/u"));
    EXPECT_EQ("", history_file_path(nullptr, nullptr));
}

}  // namespace
