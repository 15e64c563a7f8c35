// The host's file helpers: the bounded reader at and around its cap, from a file and from a
// pipe (no size to trust), and output files that refuse what is not a regular file and
// never lose what an existing file held unless they write it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "host/files.h"
#include "inputs/bounded_read.h"
#include "tool_runner.h"

namespace {

TEST(BoundedReader, TakesUpToItsCapAndRefusesOneByteMore) {
    const size_t cap = 100000;  // more than one chunk of the reader
    for (size_t size : {size_t(0), size_t(1), cap - 1, cap, cap + 1, 3 * cap}) {
        const std::string path = temp_file("bounded");
        const std::string content(size, 'x');
        std::ofstream(path, std::ios::binary) << content;
        std::string text = "stale", error;
        const bool read = read_bounded_file(path, cap, &text, &error);
        EXPECT_EQ(size <= cap, read) << size;
        if (read) {
            EXPECT_EQ(content, text) << size;
        } else {
            EXPECT_EQ(path + ": more than 100000 bytes", error);
            EXPECT_EQ("", text);
        }
        // The same through a pipe, where the system knows no size.
        FILE* pipe = popen(("cat " + path).c_str(), "r");
        ASSERT_NE(nullptr, pipe);
        EXPECT_EQ(size <= cap, read_bounded_stream(pipe, "stdin", cap, &text, &error)) << size;
        pclose(pipe);
        unlink(path.c_str());
    }
    std::string text, error;
    EXPECT_FALSE(read_bounded_file("/dev/zero", 4096, &text, &error));
    EXPECT_EQ("/dev/zero: more than 4096 bytes", error);
    EXPECT_FALSE(read_bounded_file("/nonexistent/script", 4096, &text, &error));
    EXPECT_EQ("/nonexistent/script: No such file or directory", error);
}

TEST(OutputFile, RefusesWhatIsNotARegularFileAtOnce) {
    std::string fifo = temp_file("fifo");
    unlink(fifo.c_str());
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::pair<std::string, const char*> cases[] = {
        {fifo, "a FIFO"}, {"/dev/null", "a device"}, {"/dev/full", "a device"}, {"/tmp", "a directory"}};
    for (const auto& [path, kind] : cases) {
        OutputFile out;
        std::string error;
        EXPECT_FALSE(output_open(out, path, &error)) << path;
        EXPECT_EQ(path + ": not a regular file (" + kind + ")", error);
        EXPECT_EQ(nullptr, out.file);
    }
    unlink(fifo.c_str());
    struct stat info;
    EXPECT_EQ(0, stat("/dev/null", &info));  // still there
}

TEST(OutputFile, KeepsWhatAFileHeldUntilItWrites) {
    const std::string path = temp_file("keep");
    std::ofstream(path) << "earlier\n";
    OutputFile out;
    std::string error;
    ASSERT_TRUE(output_open(out, path, &error)) << error;
    EXPECT_FALSE(out.created);
    output_abandon(out);
    EXPECT_EQ("earlier\n", file_text(path));

    ASSERT_TRUE(output_open(out, path, &error)) << error;
    EXPECT_TRUE(output_write(out, "new"));
    EXPECT_EQ(0, output_close(out));
    EXPECT_EQ("new", file_text(path));  // emptied first, not written over the old text

    // A file the open made goes again when nothing is written.
    unlink(path.c_str());
    ASSERT_TRUE(output_open(out, path, &error)) << error;
    EXPECT_TRUE(out.created);
    output_abandon(out);
    struct stat info;
    EXPECT_NE(0, stat(path.c_str(), &info));
}

TEST(OutputFile, AFailedWriteIsKeptAndReturnedByTheClose) {
    const std::string path = temp_file("full");
    OutputFile out;
    std::string error;
    ASSERT_TRUE(output_open(out, path, &error));
    // A file that cannot grow (the size limit's signal ignored): the write or the close fails.
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = {0, old_limit.rlim_max};
    setrlimit(RLIMIT_FSIZE, &none);
    output_write(out, std::string(100000, 'x'));
    const int failed = output_close(out);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(EFBIG, failed);
    EXPECT_EQ("--junit " + path + ": File too large", output_failure("--junit", out));
    unlink(path.c_str());
}

}  // namespace
