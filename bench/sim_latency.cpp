// Answer latency of vmr410sim over its pty: from the moment a command's last byte would
// have arrived on a real line (the simulator takes a command's bytes at the line's rate,
// so the command's own line time is left out) to the first byte of the answer, over
// 10,000 commands of mixed kinds. The line is set to 38400 baud, the tester's start rate,
// and the simulator paces its answers to it, so every figure includes the 260 us the
// first answer byte takes on such a line.
// Prints one "name value unit" line per figure; --json FILE writes them as an object
// {"name": {"value": V, "unit": "U"}, ...}.
// Usage: sim_latency [--sim PATH] [--count N] [--latency MS] [--baud RATE] [--json FILE]
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reader/bytes.h"
#include "reader/reader_protocol.h"

static int64_t now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static Bytes frame(uint8_t code, const Bytes& data = {}) {
    uint8_t out[FRAME_BUFFER_SIZE];
    uint32_t n = build_frame(code, (uint32_t)data.size(), data.data(), out);
    return Bytes(out, out + n);
}

// A tester's session over the default deck, round and round: Type A with RATS and an
// APDU, MIFARE authentication, read and write, Type B, and the bad commands.
static std::vector<Bytes> mixed_commands() {
    const Bytes key = {0x3C, 0x5A, 0x7E, 0x91, 0xB4, 0xD2};
    const Bytes uid = {0xA4, 0x3B, 0x1C, 0x72};
    const Bytes pupi = {0x3F, 0x9A, 0x52, 0xE6};
    Bytes auth = {MF_KEY_A, 0x04};
    auth.insert(auth.end(), key.begin(), key.end());
    auth.insert(auth.end(), uid.begin(), uid.end());
    Bytes rsar = {MF_KEY_A, 0x01};
    rsar.insert(rsar.end(), key.begin(), key.end());
    Bytes write = {0x04};
    write.resize(17, 0x5A);
    const Bytes select_pse = {0x00, 0xA4, 0x04, 0x00, 0x0E, '1', 'P', 'A', 'Y', '.', 'S',
                              'Y',  'S',  '.',  'D',  'D',  'F', '0', '1'};
    Bytes attrib = pupi;
    attrib.push_back(0x81);
    Bytes bad_checksum = frame(CMD_REQA);
    bad_checksum.back() ^= 0xFF;
    return {frame(CMD_REQA),     frame(CMD_SELECT),        frame(CMD_RATS),
            frame(CMD_EXCHANGE, select_pse), frame(CMD_DESELECT), frame(CMD_WUPA),
            frame(CMD_SELECT),   frame(CMD_MF_AUTH, auth), frame(CMD_MF_READ, {0x04}),
            frame(CMD_MF_WRITE, write), frame(CMD_HLTA),   frame(CMD_REQ_SEL_AUTH_READ, rsar),
            frame(CMD_REQB),     frame(CMD_ATTRIB, attrib), frame(CMD_HLTB, pupi),
            frame(0x7E),         bad_checksum};
}

// How long a command's bytes take on a line at baud: 10 bits a byte.
static double command_us(size_t bytes, uint32_t baud) { return bytes * 10 * 1e6 / baud; }

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
};

static bool start_sim(const std::string& sim, const std::string& latency, Child* child,
                      std::string* path) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    child->pid = fork();
    if (child->pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        // Without /dev/null the simulator would read field commands from the terminal.
        if (!freopen("/dev/null", "r", stdin)) _exit(127);
        execl(sim.c_str(), sim.c_str(), "--latency", latency.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(pipe_fds[1]);
    child->out = fdopen(pipe_fds[0], "r");
    char line[512];
    if (child->pid < 0 || !fgets(line, sizeof line, child->out)) return false;
    line[strcspn(line, "\n")] = '\0';
    *path = line;
    return true;
}

// The whole answer frame after its first byte is in: STX, LEN, then LEN + 1 bytes.
static bool read_answer(int fd, Bytes* answer) {
    answer->clear();
    uint8_t buffer[512];
    while (answer->size() < 2 || answer->size() < (size_t)(*answer)[1] + 3) {
        pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, 1000) <= 0) return false;
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        answer->insert(answer->end(), buffer, buffer + got);
    }
    return answer->size() == (size_t)(*answer)[1] + 3 &&
           frame_checksum(answer->data() + 1, (*answer)[1] + 1u) == answer->back();
}

int main(int argc, char** argv) {
    std::string sim = VMR410SIM_PATH;
    std::string latency = "0";
    std::string json;
    int count = 10000;
    uint32_t baud = 38400;
    bool usage = argc % 2 == 0;
    for (int i = 1; !usage && i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--sim") sim = argv[i + 1];
        else if (name == "--count") count = std::max(1, atoi(argv[i + 1]));
        else if (name == "--latency") latency = argv[i + 1];
        else if (name == "--baud") baud = (uint32_t)atoi(argv[i + 1]);
        else if (name == "--json") json = argv[i + 1];
        else usage = true;
    }
    if (usage) {
        fprintf(stderr, "usage: sim_latency [--sim PATH] [--count N] [--latency MS] [--baud RATE] [--json FILE]\n");
        return 2;
    }
    Child child;
    std::string path;
    if (!start_sim(sim, latency, &child, &path)) {
        fprintf(stderr, "sim_latency: %s did not start\n", sim.c_str());
        return 1;
    }
    setenv("VMR410_COM1", path.c_str(), 1);
    int status = open_port(1, baud, 0, 8, 0);
    if (status != 0) {
        fprintf(stderr, "sim_latency: open_port %s: %d\n", path.c_str(), status);
        kill(child.pid, SIGTERM);
        return 1;
    }
    int fd = (int)port_table.handle[1];
    std::vector<Bytes> commands = mixed_commands();
    std::vector<double> micros;
    micros.reserve(count);
    Bytes answer;
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const Bytes& command = commands[i % commands.size()];
        if (write_port(1, command.data(), (uint32_t)command.size()) != 0) { ++failures; break; }
        int64_t sent = now_ns();
        pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, 1000) <= 0) { ++failures; break; }
        int64_t first = now_ns();
        if (!read_answer(fd, &answer)) { ++failures; break; }
        micros.push_back((first - sent) / 1000.0 - command_us(command.size(), baud));
    }
    close_port(1);
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
    if (failures || micros.empty()) {
        fprintf(stderr, "sim_latency: an answer did not come or was not a frame\n");
        return 1;
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, (size_t)(q * micros.size()))]; };
    fprintf(stderr, "sim_latency: %zu commands of %zu kinds over %s at %u baud (--latency %s ms)\n",
            micros.size(), commands.size(), path.c_str(), baud, latency.c_str());
    struct Figure {
        const char* name;
        double value;
        const char* unit;
    };
    const Figure figures[] = {
        {"sim_answer_latency_p50", at(0.50), "us"},
        {"sim_answer_latency_p99", at(0.99), "us"},
        {"sim_answer_latency_max", micros.back(), "us"},
        {"sim_answer_latency_commands", (double)micros.size(), "commands"},
        {"sim_answer_latency_baud", (double)baud, "baud"},
    };
    auto digits = [](const Figure& f) { return strcmp(f.unit, "us") == 0 ? 1 : 0; };
    for (const Figure& f : figures) printf("%s %.*f %s\n", f.name, digits(f), f.value, f.unit);
    if (!json.empty()) {
        FILE* out = fopen(json.c_str(), "w");
        if (!out) {
            fprintf(stderr, "sim_latency: cannot write %s\n", json.c_str());
            return 1;
        }
        fprintf(out, "{");
        for (size_t i = 0; i < sizeof figures / sizeof figures[0]; ++i)
            fprintf(out, "%s\n  \"%s\": {\"value\": %.*f, \"unit\": \"%s\"}", i ? "," : "", figures[i].name,
                    digits(figures[i]), figures[i].value, figures[i].unit);
        fprintf(out, "\n}\n");
        if (fclose(out) != 0) return 1;
    }
    return 0;
}
