// Runs the vmr410 program as a user would: arguments, standard input, and what it printed
// and returned.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ToolRun {
    int status = -1;  // exit status, or -1 when it had to be killed
    std::string out, err;
};

inline std::string file_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// All a stream holds, from its start (a transcript written to a tmpfile).
inline std::string stream_text(FILE* file) {
    rewind(file);
    std::string text;
    char chunk[512];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
    return text;
}

// The lines of what a program printed, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The status byte (hex) a simulator's transcript shows answering the nth (from 0) command
// whose frame starts with prefix: what the tool must show, whatever values the module gives
// its failures. "??" if none.
inline std::string status_answering(const std::string& trace_text, const std::string& prefix, int nth = 0) {
    int seen = 0;
    bool asked = false;
    for (const std::string& line : lines_of(trace_text)) {
        const size_t out = line.find(" PC->RD "), in = line.find(" RD->PC ");
        if (out != std::string::npos)
            asked = line.compare(out + 8, prefix.size(), prefix) == 0 && seen++ == nth;
        if (in != std::string::npos && asked) return line.substr(in + 8 + 6, 2);
    }
    return "??";
}

// How many times part occurs in text.
inline size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

inline std::string temp_file(const char* stem) {
    char name[96];
    snprintf(name, sizeof name, "/tmp/vmr410-%s-XXXXXX", stem);
    close(mkstemp(name));
    return name;
}

// The program keeps state between runs (the check's block journal) under $XDG_STATE_HOME:
// each test process gets a directory of its own, so that tests run side by side, or a run
// killed on purpose, never meet another's entries. Set in this process, for every child.
struct PrivateStateHome {
    std::string dir;
    PrivateStateHome() {
        char name[] = "/tmp/vmr410-state-XXXXXX";
        if (mkdtemp(name) == nullptr) return;
        dir = name;
        setenv("XDG_STATE_HOME", dir.c_str(), 1);
    }
    ~PrivateStateHome() {
        if (dir.empty()) return;
        const std::string command = "rm -rf '" + dir + "'";
        if (system(command.c_str()) != 0) {}
    }
};
inline const std::string& private_state_home() {
    static PrivateStateHome home;
    return home.dir;
}

// stdin_fd: a descriptor for its standard input (-1: an empty file).
inline ToolRun run_tool(const std::vector<std::string>& args, const std::string& input = "",
                        int stdin_fd = -1, int timeout_ms = 30000) {
    const std::string in = temp_file("in"), out = temp_file("out"), err = temp_file("err");
    std::ofstream(in, std::ios::binary) << input;
    ToolRun run;
    private_state_home();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = stdin_fd >= 0 ? stdin_fd : open(in.c_str(), O_RDONLY);
        dup2(fd, 0);
        dup2(open(out.c_str(), O_WRONLY | O_TRUNC), 1);
        dup2(open(err.c_str(), O_WRONLY | O_TRUNC), 2);
        std::vector<char*> argv{(char*)VMR410_PATH};
        for (const std::string& a : args) argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        execv(VMR410_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid = -1;
            break;
        }
        usleep(5000);
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    run.out = file_text(out);
    run.err = file_text(err);
    unlink(in.c_str());
    unlink(out.c_str());
    unlink(err.c_str());
    return run;
}
