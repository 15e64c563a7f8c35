// Text written for a reader that may not read: never waited for, kept up to a bound,
// the rest dropped and counted.
#include "sim/text_output.h"

#include <fcntl.h>
#include <unistd.h>

#include "sim_test_support.h"

namespace {

class UnreadPipe : public ::testing::Test {
protected:
    int fds[2] = {-1, -1};
    TextOutput output;
    void SetUp() override {
        ASSERT_EQ(0, pipe(fds));
        output_attach(&output, fds[1]);
    }
    void TearDown() override {
        output_close(&output, 0);
        close(fds[0]);
        close(fds[1]);
    }
    std::string drain() {
        std::string text;
        char buffer[4096];
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)n);
        return text;
    }
};

// Far more than the pipe and the bound hold: every call returns (a blocking write would
// hang the test), the excess is counted line by line, and the shared descriptor keeps
// its blocking flag for the other processes that hold it.
TEST_F(UnreadPipe, NeverWaitsAndCountsWhatDidNotFit) {
    const std::string line(99, 'x');
    for (int i = 0; i < 3000; ++i) output_text(&output, line + "\n");
    EXPECT_TRUE(output_waiting(output));
    EXPECT_LE(output.pending.size(), (size_t)TEXT_PENDING_MAX);
    EXPECT_GT(output.dropped, 0u);
    EXPECT_EQ(0, fcntl(fds[1], F_GETFL) & O_NONBLOCK);
    std::string got = drain();
    size_t kept = got.size() + output.pending.size();
    EXPECT_EQ(3000u, kept / 100 + output.dropped) << kept << " bytes kept";
    output_flush(&output);  // the reader made room: what was kept goes out, in order
    got += drain();
    EXPECT_EQ(std::string::npos, got.find_first_not_of(line + "\n"));
    EXPECT_EQ(0u, got.size() % 100);
}

TEST_F(UnreadPipe, TextThatFitsGoesOutAtOnce) {
    output_text(&output, "card 1 left the field\n");
    EXPECT_FALSE(output_waiting(output));
    EXPECT_EQ("card 1 left the field\n", drain());
    EXPECT_EQ(0u, output.dropped);
}

TEST(TextOutput, ReaderGoneDropsWithoutASignal) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    TextOutput output;
    output_attach(&output, fds[1]);
    close(fds[0]);
    signal(SIGPIPE, SIG_IGN);
    output_text(&output, "a\nb\n");
    EXPECT_FALSE(output_waiting(output));
    EXPECT_EQ(2u, output.dropped);
    output_close(&output, 0);
    close(fds[1]);
}

}  // namespace
