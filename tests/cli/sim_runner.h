// The real vmr410sim on its own pty, for the command-line tool's tests: started with
// extra arguments, its device path read from its first line, stopped at the end. The words
// of VMR410_TEST_SIM_ARGS come last: CTest runs the suites again under other paces and
// status tables that way (cmake/gtest_folder.cmake, SIM_VARIANTS).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ser2net_runner.h"

// The words of VMR410_TEST_SIM_ARGS, split at white space (none when it is unset).
inline std::vector<std::string> test_sim_args() {
    std::vector<std::string> words;
    const char* text = getenv("VMR410_TEST_SIM_ARGS");
    std::istringstream in(text ? text : "");
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

struct SimRunner {
    pid_t pid = -1;
    int out = -1;
    std::string path;  // the pty the simulator listens on

    explicit SimRunner(const std::vector<std::string>& args = {}) {
        std::vector<std::string> words = args;
        for (const std::string& word : test_sim_args()) words.push_back(word);
        int pipe_out[2];
        if (pipe(pipe_out) != 0) return;
        pid = fork();
        if (pid == 0) {
            // Its field commands would come from the test's terminal otherwise.
            dup2(open("/dev/null", O_RDONLY), 0);
            dup2(pipe_out[1], 1);
            close(pipe_out[0]);
            close(pipe_out[1]);
            std::vector<char*> argv{(char*)VMR410SIM_PATH};
            for (const std::string& a : words) argv.push_back((char*)a.c_str());
            argv.push_back(nullptr);
            execv(VMR410SIM_PATH, argv.data());
            _exit(127);
        }
        close(pipe_out[1]);
        out = pipe_out[0];
        char c;
        for (;;) {
            pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0 || read(out, &c, 1) != 1 || c == '\n') break;
            path += c;
        }
        device = path;
        // The network variant: VMR410_TEST_NET=rfc2217 or socket puts ser2net in front of the
        // pty, on 127.0.0.1, and path becomes its address (device stays the pty).
        const char* net = getenv("VMR410_TEST_NET");
        if (net != nullptr && *net != 0 && !path.empty()) {
            front.reset(new Ser2net(path, net));
            path = front->listening() ? front->url() : "";
        }
    }
    std::string device;              // the pty itself, whatever path is
    std::unique_ptr<Ser2net> front;  // ser2net in front of it, under the network variant
    ~SimRunner() {
        front.reset();
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
    SimRunner(const SimRunner&) = delete;
    SimRunner& operator=(const SimRunner&) = delete;
};
