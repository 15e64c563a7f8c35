// Throughput of the frame parser and of the command sender.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "reader/reader_protocol.h"

namespace {

uint64_t frames_seen;
uint64_t errors_seen;
void count_frame(void*, const ResponseFrame& frame) { frames_seen += frame.data_count + 1; }
void count_error(void*) { ++errors_seen; }
const FrameHandler counter = {count_frame, count_error};

// Back-to-back answers as the reader sends them: ATQA, SELECT, a bare status, a block
// read, an exchange reply; the stream runs across chunk boundaries mid-frame.
std::vector<uint8_t> answer_stream(size_t at_least) {
    std::vector<uint8_t> data_sizes = {2, 6, 0, 16, 40, 2, 20};
    std::vector<uint8_t> stream;
    uint8_t frame[FRAME_BUFFER_SIZE];
    uint8_t data[64];
    for (size_t i = 0; stream.size() < at_least; ++i) {
        for (size_t j = 0; j < sizeof data; ++j) data[j] = static_cast<uint8_t>(i * 31 + j);
        uint8_t count = data_sizes[i % data_sizes.size()];
        uint32_t n = build_frame(0x00, count, data, frame);
        stream.insert(stream.end(), frame, frame + n);
    }
    // Line noise up to a whole number of chunks, so the replay from the start never
    // cuts a frame.
    stream.resize((stream.size() + READ_CHUNK_SIZE - 1) / READ_CHUNK_SIZE * READ_CHUNK_SIZE, 0xFF);
    return stream;
}

void BM_ParserFeed(benchmark::State& state) {
    const std::vector<uint8_t> stream = answer_stream(1 << 20);
    const size_t chunks = stream.size() / READ_CHUNK_SIZE;
    FrameParser parser = {};
    frames_seen = errors_seen = 0;
    size_t next = 0;
    for (auto _ : state) {
        parser_feed(parser, stream.data() + next * READ_CHUNK_SIZE, READ_CHUNK_SIZE, nullptr,
                    counter);
        if (++next == chunks) next = 0;
    }
    benchmark::DoNotOptimize(frames_seen);
    if (errors_seen != 0) state.SkipWithError("the stream did not parse cleanly");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * READ_CHUNK_SIZE);
}
BENCHMARK(BM_ParserFeed);

void BM_BuildFrame(benchmark::State& state) {
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    uint8_t data[MAX_COMMAND_DATA];
    for (uint32_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(i);
    uint8_t frame[FRAME_BUFFER_SIZE];
    for (auto _ : state) {
        benchmark::DoNotOptimize(build_frame(CMD_EXCHANGE, count, data, frame));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (count + 4));
}
BENCHMARK(BM_BuildFrame)->Arg(0)->Arg(19)->Arg(254);

// send_command through the real POSIX backend onto a pty whose far end a thread drains
// and counts: the sink costs what a serial line's driver costs, no more.
void BM_SendCommand(benchmark::State& state) {
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    int master = -1, slave = -1;
    char path[128];
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0) {
        state.SkipWithError("openpty failed");
        return;
    }
    setenv("VMR410_COM1", path, 1);
    if (open_port(1, 115200, 0, 8, 0) != 0) {
        state.SkipWithError("open_port failed");
        close(master);
        close(slave);
        return;
    }
    link_state = LinkState{1, 1};

    std::atomic<bool> stop(false);
    std::atomic<uint64_t> drained(0);
    std::thread drain([&] {
        uint8_t buffer[65536];
        for (;;) {
            pollfd p = {master, POLLIN, 0};
            int ready = poll(&p, 1, 20);
            if (ready > 0) {
                ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0) drained += static_cast<uint64_t>(n);
                else break;
            } else if (stop) {
                break;
            }
        }
    });

    uint8_t data[MAX_COMMAND_DATA];
    for (uint32_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(i);
    for (auto _ : state) send_command(CMD_EXCHANGE, count, data);

    const uint64_t sent = static_cast<uint64_t>(state.iterations()) * (count + 4);
    for (int i = 0; i < 500 && drained < sent; ++i) usleep(2000);
    stop = true;
    drain.join();
    close_port(1);
    link_state = LinkState{0, 1};
    close(slave);
    close(master);
    state.SetBytesProcessed(static_cast<int64_t>(drained.load()));
    state.counters["lost_bytes"] = static_cast<double>(sent - drained.load());
}
BENCHMARK(BM_SendCommand)->Arg(0)->Arg(19)->Arg(254);

}  // namespace
