// SIGINT and SIGTERM while `vmr410 check` has the operator's block overwritten: the check
// puts the block back before it exits (130, 143), and says what the block held when it
// cannot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>

#include "sim_runner.h"
#include "tool_runner.h"

namespace {

// The two files are named as the struct is built, before the fork, so parent and child agree on
// the paths. The pid stays -1 until fork has returned.
struct Launched {
    pid_t pid = -1;
    std::string out = temp_file("sig-out"), err = temp_file("sig-err");
};

// Returns right after the fork, so the caller can signal the tool while it is still at work. The
// caller has to collect the child with wait_exit and unlink both files.
Launched launch(const std::vector<std::string>& args) {
    Launched l;
    l.pid = fork();
    if (l.pid == 0) {
        dup2(open("/dev/null", O_RDONLY), 0);
        // There is no O_CREAT here, so the output files have to exist before the child opens them.
        dup2(open(l.out.c_str(), O_WRONLY | O_TRUNC), 1);
        dup2(open(l.err.c_str(), O_WRONLY | O_TRUNC), 2);
        std::vector<char*> argv{(char*)VMR410_PATH};
        for (const std::string& a : args) argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        execv(VMR410_PATH, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    return l;
}

// Waits for the first MF_WRITE to reach the simulator; false after seconds.
bool wait_for_write(const std::string& trace, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (file_text(trace).find("PC->RD 02 12 28") != std::string::npos) return true;
        usleep(1000);
    }
    return false;
}

// Returns the exit code, -1 when a signal ended the process, or -2 on timeout. A tool that simply
// dies of SIGINT therefore gives -1 and cannot pass for one that caught it and exited with 130.
int wait_exit(pid_t pid, int timeout_ms) {
    int status = 0;
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(5000);
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait ends soon and leaves no zombie.
    waitpid(pid, nullptr, 0);
    return -2;
}

// Returns the data of block 4 as text, or "unread: " and the tool's output, so that a failed read
// shows up in the assertion message.
std::string block_4(const std::string& port) {
    const ToolRun read = run_tool({"-p", port, "-b", "115200", "--json", "wupa", "select", "auth", "4", "read", "4"});
    // The run chains several commands, and the last object that starts with "command" is taken as
    // the read's answer.
    const std::string last = read.out.substr(read.out.rfind("{\"command\""));
    // With exceptions off, bad JSON yields a discarded value, which fails is_object below.
    const auto json = nlohmann::json::parse(last, nullptr, false);
    return json.is_object() && json.contains("data") ? json["data"].get<std::string>() : "unread: " + read.out;
}

TEST(CheckSignal, TheWrittenBlockIsRestoredBeforeTheCheckExits) {
    for (int signal : {SIGINT, SIGTERM}) {
        const std::string trace = temp_file("sig-trace");
        SimRunner sim({"--latency", "30", "--trace", trace});
        ASSERT_FALSE(sim.path.empty());
        const std::string before = block_4(sim.path);
        // 16 bytes as two hex digits each with 15 spaces between them make 32 + 15 = 47
        // characters.
        ASSERT_EQ(47u, before.size()) << before;
        Launched check = launch({"-p", sim.path, "-b", "115200", "check", "--runs", "2"});
        ASSERT_TRUE(wait_for_write(trace, 30)) << "the check wrote nothing";
        kill(check.pid, signal);
        // SIGINT is 2 and SIGTERM is 15, hence 130 and 143.
        EXPECT_EQ(128 + signal, wait_exit(check.pid, 20000)) << file_text(check.err);
        EXPECT_NE(std::string::npos, file_text(check.err).find("interrupted")) << file_text(check.err);
        // Read only after the check has exited, so the two do not share the port.
        EXPECT_EQ(before, block_4(sim.path)) << "signal " << signal;
        unlink(trace.c_str());
        unlink(check.out.c_str());
        unlink(check.err.c_str());
    }
}

// The module gone as well: the restore cannot be done, so the original bytes are printed.
TEST(CheckSignal, ABlockThatCannotBeRestoredIsPrinted) {
    const std::string trace = temp_file("sig-trace");
    SimRunner sim({"--latency", "30", "--trace", trace});
    ASSERT_FALSE(sim.path.empty());
    const std::string before = block_4(sim.path);
    ASSERT_EQ(47u, before.size()) << before;
    Launched check = launch({"-p", sim.path, "-b", "115200", "check", "--runs", "2"});
    ASSERT_TRUE(wait_for_write(trace, 30));
    // The simulator has to go first; signalled before that, the check could still restore the
    // block.
    kill(sim.pid, SIGKILL);
    kill(check.pid, SIGINT);
    EXPECT_EQ(130, wait_exit(check.pid, 20000));
    const std::string err = file_text(check.err);
    EXPECT_NE(std::string::npos, err.find("block 4 not restored")) << err;
    // The bytes must be printed in the same spacing as the JSON read gives them, since the whole
    // string is searched for.
    EXPECT_NE(std::string::npos, err.find(before)) << err;
    unlink(trace.c_str());
    unlink(check.out.c_str());
    unlink(check.err.c_str());
}

}  // namespace
