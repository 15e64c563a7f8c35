// The real vmr410sim on its own pty, for the command-line tool's tests: started with
// extra arguments, its device path read from its first line, stopped at the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

struct SimRunner {
    pid_t pid = -1;
    int out = -1;
    std::string path;  // the pty the simulator listens on

    explicit SimRunner(const std::vector<std::string>& args = {}) {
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
            for (const std::string& a : args) argv.push_back((char*)a.c_str());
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
    }
    ~SimRunner() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
    SimRunner(const SimRunner&) = delete;
    SimRunner& operator=(const SimRunner&) = delete;
};
