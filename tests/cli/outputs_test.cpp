// The tool's outputs, inputs and statuses against the real simulator: every output is
// checked (standard output, --log, --junit), file paths before anything is sent, FIFOs and
// devices refused, inputs bounded; a missing answer is 4, a port that fails stops the run
// with 3, the JUnit file lists every line; hex arguments with an odd digit count are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "sim_runner.h"
#include "tool_runner.h"

namespace {

std::string quoted(const std::string& word) { return "'" + word + "'"; }

// The tool through the shell, for what run_tool cannot set up (standard output on a device,
// a file size limit); its exit status, or -1 when it did not exit by itself.
int shell_status(const std::string& command) {
    const int raw = system(("timeout -s KILL 30 sh -c " + quoted(command)).c_str());
    if (!WIFEXITED(raw)) return -1;
    const int status = WEXITSTATUS(raw);
    return status == 137 ? -1 : status;
}

// The simulator with its trace, to see what reached it.
class Outputs : public ::testing::Test {
protected:
    std::string trace = temp_file("out-trace");
    std::unique_ptr<SimRunner> sim;
    std::vector<std::string> scratch;

    void SetUp() override {
        sim.reset(new SimRunner({"--trace", trace}));
        ASSERT_FALSE(sim->path.empty()) << "the simulator did not start";
    }
    void TearDown() override {
        sim.reset();
        unlink(trace.c_str());
        for (const std::string& path : scratch) unlink(path.c_str());
    }
    std::string scratch_file(const char* stem, const std::string& text) {
        const std::string path = temp_file(stem);
        std::ofstream(path, std::ios::binary) << text;
        scratch.push_back(path);
        return path;
    }
    std::string fifo() {
        std::string path = temp_file("fifo");
        unlink(path.c_str());
        EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
        scratch.push_back(path);
        return path;
    }
    ToolRun run(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"-p", sim->path, "-b", "115200"});
        return run_tool(args, input, -1, 10000);
    }
    std::string tool_words() const {
        return std::string(VMR410_PATH) + " -p " + sim->path + " -b 115200 ";
    }
    size_t commands_sent() { return count_of(file_text(trace), " PC->RD "); }
};

// Each output the tool writes, on a path it cannot write or must not: refused before
// anything is sent, with the option and why, status 2; never hanging on a FIFO.
TEST_F(Outputs, FileOutputsAreCheckedBeforeAnythingIsSent) {
    const std::string script = scratch_file("script", "wupa => 00 ...\nselect\n");
    const std::string pipe = fifo();
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--log", "/dev/full", "reqa"}, "--log /dev/full: not a regular file"},
        {{"--log", pipe, "reqa"}, "not a regular file"},
        {{"--log", "/nonexistent/dir/log.txt", "reqa"}, "--log /nonexistent/dir/log.txt: No such file"},
        {{"script", script, "--junit", "/nonexistent/x.xml"}, "--junit /nonexistent/x.xml: No such file"},
        {{"script", script, "--junit", "/dev/full"}, "--junit /dev/full: not a regular file"},
        {{"script", script, "--junit", pipe}, "not a regular file"},
        {{"check", "--json", pipe}, "not a regular file"},
        {{"check", "--report", "/dev/null"}, "--report /dev/null: not a regular file"},
        {{"check", "--json", "/tmp"}, "--json /tmp: not a regular file"},
    };
    for (const Case& c : cases) {
        const size_t before = commands_sent();
        const ToolRun r = run(c.args);
        std::string words;
        for (const std::string& a : c.args) words += a + " ";
        EXPECT_EQ(2, r.status) << words << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << words << r.err;
        EXPECT_EQ(before, commands_sent()) << words << ": sent something";
    }
}

TEST_F(Outputs, AFailedWriteOfStandardOutputOrOfAFileIsStatus5) {
    // Standard output on a full device.
    EXPECT_EQ(5, shell_status(tool_words() + "wupa select > /dev/full 2>/dev/null"));
    EXPECT_EQ(5, shell_status(tool_words() + "--json wupa > /dev/full 2>/dev/null"));
    EXPECT_EQ(5, shell_status(tool_words() + "check --runs 2 > /dev/full 2>/dev/null"));
    // A file that cannot grow: the shell's file size limit, its signal ignored.
    const std::string log = scratch_file("log", ""), junit = scratch_file("junit", "");
    const std::string script = scratch_file("script", "wupa => 00 ...\nselect => 00 ...\n");
    const std::string err = scratch_file("err", "");
    EXPECT_EQ(5, shell_status("trap \"\" XFSZ; ulimit -f 0; exec " + tool_words() + "--log " + log +
                              " wupa select >/dev/null 2>/dev/null"));
    EXPECT_EQ(5, shell_status("trap \"\" XFSZ; ulimit -f 0; exec " + tool_words() + "script " + script +
                              " --junit " + junit + " >/dev/null 2>/dev/null"));
    const std::string json = scratch_file("json", "");
    EXPECT_EQ(5, shell_status("trap \"\" XFSZ; ulimit -f 0; exec " + tool_words() + "check --json " + json +
                              " >/dev/null 2>/dev/null"));
    // And says which output and why (the message through a pipe: the limit is the tool's).
    EXPECT_EQ(0, shell_status("msg=$( (trap \"\" XFSZ; ulimit -f 0; exec " + tool_words() + "--log " + log +
                              " wupa 2>&1 >/dev/null) ); printf %s \"$msg\" > " + err));
    EXPECT_NE(std::string::npos, file_text(err).find("--log " + log + ": File too large")) << file_text(err);
}

// An existing file is never deleted, even one its writer may not read (the old check for
// --json made a file to find out whether it could, and removed what it could not read).
TEST_F(Outputs, AnExistingFileIsNeverDeleted) {
    const std::string json = scratch_file("keep", "earlier results\n");
    ASSERT_EQ(0, chmod(json.c_str(), 0222));  // writable, not readable
    // Root reads anything: run as nobody then, with the file nobody's, on a port that
    // cannot be opened.
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(json.c_str(), 65534, 65534));
    }
    const std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const int status = shell_status(as + VMR410_PATH + " -p /nonexistent/tty check --json " + json +
                                    " >/dev/null 2>&1");
    EXPECT_EQ(3, status);
    struct stat info;
    ASSERT_EQ(0, stat(json.c_str(), &info)) << "the file was deleted";
    chmod(json.c_str(), 0644);
    EXPECT_EQ("earlier results\n", file_text(json)) << "the file was changed though nothing was written";
}

// Inputs are read up to their cap whatever their size says: a device is refused, not read
// until memory runs out.
TEST_F(Outputs, AScriptWithoutEndIsRefused) {
    const ToolRun r = run({"script", "/dev/zero"});
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("/dev/zero: more than")) << r.err;
    EXPECT_EQ(0u, commands_sent());
}

// A missing answer is 4 with or without an expectation on the line.
TEST(OutputsStatus, AMissingAnswerIs4WithOrWithoutAnExpectation) {
    SimRunner sim({"--drop-every", "1"});
    ASSERT_FALSE(sim.path.empty());
    for (const char* script : {"wupa => 00 ...\n", "wupa\n", "wupa => 00 04 00\nselect\n"}) {
        const ToolRun r = run_tool({"-p", sim.path, "-t", "100", "script", "-"}, script);
        EXPECT_EQ(4, r.status) << script << r.out;
    }
}

// The simulator killed under a long script: one message, status 3, the rest not run.
TEST(OutputsStatus, APortThatFailsStopsTheRunAtOnce) {
    std::string script;
    for (int i = 0; i < 2000; ++i) script += i % 2 ? "select => 00 ...\n" : "wupa => 00 ...\n";
    for (bool keep_going : {false, true}) {
        SimRunner sim;
        ASSERT_FALSE(sim.path.empty());
        const std::string file = temp_file("long"), junit = temp_file("junit");
        std::ofstream(file) << script;
        const pid_t killer = fork();
        if (killer == 0) {
            usleep(400 * 1000);
            kill(sim.pid, SIGKILL);
            _exit(0);
        }
        std::vector<std::string> args = {"-p", sim.path, "-b", "115200"};
        if (keep_going) args.push_back("--keep-going");
        args.insert(args.end(), {"script", file, "--junit", junit});
        const ToolRun r = run_tool(args, "", -1, 60000);
        waitpid(killer, nullptr, 0);
        EXPECT_EQ(3, r.status) << r.err;
        EXPECT_EQ(1u, count_of(r.out + r.err, "port failed")) << r.err;
        const std::string xml = file_text(junit);
        EXPECT_NE(std::string::npos, xml.find("tests=\"2000\"")) << xml.substr(0, 300);
        EXPECT_EQ(1u, count_of(xml, "<failure ")) << xml.substr(0, 300);
        EXPECT_NE(std::string::npos, xml.find("port failed")) << xml.substr(0, 300);
        EXPECT_GT(count_of(xml, "<skipped"), 0u);
        unlink(file.c_str());
        unlink(junit.c_str());
    }
}

// The same for the anti-collision cycle, with --keep-going: the commands after it are not sent.
TEST(OutputsStatus, APortThatFailsInTheCycleStopsTheRun) {
    SimRunner sim;
    ASSERT_FALSE(sim.path.empty());
    const pid_t killer = fork();
    if (killer == 0) {
        usleep(300 * 1000);
        kill(sim.pid, SIGKILL);
        _exit(0);
    }
    const ToolRun r = run_tool({"-p", sim.path, "-b", "115200", "--keep-going", "anticoll", "--seconds", "5",
                                "reqa", "select"}, "", -1, 60000);
    waitpid(killer, nullptr, 0);
    EXPECT_EQ(3, r.status) << r.err;
    EXPECT_EQ(1u, count_of(r.out + r.err, "port failed")) << r.out << r.err;
    EXPECT_EQ(0u, count_of(r.out, "REQA")) << r.out;
}

// The JUnit file of a run that stopped at a failing line: every line is a test case, the
// one that stopped it failed with its reason, those after it skipped.
TEST_F(Outputs, TheJUnitFileListsEveryLine) {
    const std::string script = scratch_file("script",
                                            "wupa => 00 04 00\n"
                                            "select\n"
                                            "# HLTB of a card not in the field: its failure stops the run\n"
                                            "hltb 01020304\n"
                                            "wupa => 00 ...\n"
                                            "select\n");
    const std::string junit = scratch_file("junit", "");
    const ToolRun r = run({"script", script, "--junit", junit});
    EXPECT_EQ(1, r.status) << r.err;
    const std::string parse =
        "python3 -c 'import sys, xml.dom.minidom as m\n"
        "d = m.parse(sys.argv[1]); s = d.getElementsByTagName(\"testsuite\")[0]\n"
        "c = d.getElementsByTagName(\"testcase\")\n"
        "def kind(x):\n"
        "    if x.getElementsByTagName(\"failure\"): return \"failed \" + x.getElementsByTagName(\"failure\")[0].getAttribute(\"message\")\n"
        "    return \"skipped\" if x.getElementsByTagName(\"skipped\") else \"passed\"\n"
        "got = (s.getAttribute(\"tests\"), s.getAttribute(\"failures\"), s.getAttribute(\"skipped\"), [x.getAttribute(\"name\") + \" \" + kind(x) for x in c])\n"
        "want = (\"5\", \"1\", \"2\", [\"line 1: wupa => 00 04 00 passed\", \"line 2: select passed\", "
        "\"line 4: hltb 01020304 failed got " + status_answering(file_text(trace), "02 05 54 01 02 03 04") +
        "\", \"line 5: wupa => 00 ... skipped\", \"line 6: select skipped\"])\n"
        "print(got); sys.exit(0 if got == want else 1)' " + junit;
    EXPECT_EQ(0, system(parse.c_str())) << file_text(junit);
}

// Standard output a pipe nobody reads any more (vmr410 ... | head -1): the tool used to die
// of SIGPIPE (141, no word, a JUnit file left empty). Now the write fails as any output's
// does: status 5, one line on stderr, and every file output complete. The read end is
// closed before the tool starts, so the first write fails whatever the pace.
ToolRun run_into_closed_pipe(const std::vector<std::string>& args) {
    ToolRun run;
    const std::string err = temp_file("pipe-err");
    int ends[2];
    if (pipe(ends) != 0) return run;
    private_state_home();
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);  // as a shell starts a pipeline's commands
        close(ends[0]);
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(ends[1], 1);
        dup2(open(err.c_str(), O_WRONLY | O_TRUNC), 2);
        std::vector<char*> argv{(char*)VMR410_PATH};
        for (const std::string& a : args) argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        execv(VMR410_PATH, argv.data());
        _exit(127);
    }
    close(ends[0]);
    close(ends[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.err = file_text(err);
    unlink(err.c_str());
    return run;
}

TEST_F(Outputs, AClosedStandardOutputIsStatus5AndEveryFileIsWritten) {
    const std::string script = scratch_file("script", "wupa => 00 ...\nselect => 00 ...\nhlta\n");
    const std::string junit = scratch_file("junit", ""), log = scratch_file("log", "");
    const std::string json = scratch_file("json", ""), report = scratch_file("report", "");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> files;  // each file and how it ends
    } cases[] = {
        {{"wupa", "select"}, {}},
        {{"--log", log, "script", script, "--junit", junit}, {{junit, "</testsuites>\n"}, {log, "\n"}}},
        {{"check", "--runs", "2", "--json", json, "--report", report}, {{json, "}"}, {report, "</html>\n"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-p", sim->path, "-b", "115200"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (const auto& file : c.files) std::ofstream(file.first, std::ios::trunc);
        const ToolRun r = run_into_closed_pipe(args);
        const std::string words = c.args[0] + " " + c.args[1];
        EXPECT_EQ(5, r.status) << words << ": " << r.err;
        EXPECT_EQ(1u, lines_of(r.err).size()) << words << ": " << r.err;
        EXPECT_NE(std::string::npos, r.err.find("standard output: Broken pipe")) << words << ": " << r.err;
        for (const auto& file : c.files) {
            std::string text = file_text(file.first);
            while (!text.empty() && text.back() == '\n' && file.second.back() != '\n') text.pop_back();
            ASSERT_GE(text.size(), file.second.size()) << words << ": " << file.first << " is empty";
            EXPECT_EQ(file.second, text.substr(text.size() - file.second.size())) << words << ": " << text;
        }
    }
}

// Hex arguments with an odd number of digits are refused before anything is sent.
TEST_F(Outputs, OddHexDigitsAreRefused) {
    const char* const cases[][3] = {
        {"write", "4", "00 11 22 33 44 55 66 77 88 9 AA BB CC DD EE FF"},
        {"auth", "4", "3C5A7E91B4D"},
        {"exchange", "00A4040", ""},
        {"attrib", "A43B1C7", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"wupa", "select", c[0], c[1]};
        if (*c[2]) args.push_back(c[2]);
        const ToolRun r = run(args);
        EXPECT_EQ(2, r.status) << c[0] << " " << c[1] << r.out;
        EXPECT_NE(std::string::npos, r.err.find("odd number of hex digits")) << r.err;
        EXPECT_EQ(0u, commands_sent()) << c[0];
    }
    const ToolRun script = run({"script", "-"}, "wupa\nselect\nwrite 4 \"00 11 22 33 44 55 66 77 88 9 AA BB CC DD EE FF\"\n");
    EXPECT_EQ(2, script.status);
    EXPECT_NE(std::string::npos, script.err.find("stdin:3: write: DATA")) << script.err;
    EXPECT_EQ(0u, commands_sent());
}

}  // namespace
