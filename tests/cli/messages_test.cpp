// The tool's messages against the real programs: each command line gives its exit status
// and a message that names the bad input and says what to do; nothing is sent.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "host/link_messages.h"
#include "serial/serial_port.h"
#include "sim_runner.h"
#include "tool_runner.h"

namespace {

// Holds exit statuses and messages to exact text, so a change of wording in the tool must be made
// here too. Tables pair arguments with the status and message expected, and a loop hands each case
// to run_tool and compares what comes back. Status 2 is a command line or script refused, 3 a port
// that cannot be opened. The wording of port errors is also checked by calling port_open_message
// directly, and the simulator's option errors by running it through the shell. Tests that set
// VMR410_COM2 unset it at their end, because the environment belongs to the whole process.
struct MessageCase {
    std::vector<std::string> args;  // after -p SIM
    int status;
    std::string message;  // the whole of standard error, but its newline
};

TEST(Messages, EachBadCommandLineNamesItsInputAndSaysWhatToDo) {
    SimRunner sim({"--trace", "/dev/null"});
    // A writable array, because mkdtemp replaces the six X in place; log_dir is copied only after
    // that, so it holds the real name.
    char dir[] = "/tmp/vmr410-logdir-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string log_dir = dir;
    setenv("VMR410_COM2", "/nonexistent/vmr410-com2", 1);
    // Built after the folder exists, since the two --log cases put its name both in the arguments
    // and in the message expected.
    const MessageCase cases[] = {
        {{"read", "4", "5"}, 2,
         "vmr410: unknown command '5' after 'read 4': read takes one argument (read BLOCK)"},
        {{"reqa", "5"}, 2, "vmr410: unknown command '5' after 'reqa': reqa takes no arguments (reqa)"},
        {{"reqa", "-b", "115200"}, 2,
         "vmr410: '-b' is an option of vmr410: options go before the first command "
         "(vmr410 -b 115200 reqa, not vmr410 reqa -b 115200)"},
        {{"--frobnicate", "reqa"}, 2,
         "vmr410: unknown option '--frobnicate' (vmr410 --help lists the options and commands)"},
        {{"frobnicate"}, 2, "vmr410: unknown command 'frobnicate' (vmr410 --help lists them)"},
        {{"-t", "abc", "reqa"}, 2,
         "vmr410: --timeout: 'abc' is not a whole number of milliseconds from 1 to 600000 (e.g. -t 500)"},
        {{"-t", "0", "reqa"}, 2,
         "vmr410: --timeout: '0' is not a whole number of milliseconds from 1 to 600000 (e.g. -t 500)"},
        {{"-b", "12345", "reqa"}, 2,
         "vmr410: --baud: '12345' is not a rate the module takes: 4800, 9600, 19200, 38400, 57600 or 115200"},
        {{"-t"}, 2, "vmr410: --timeout: 1 required MS missing (vmr410 --help lists the options)"},
        {{"--log", log_dir, "reqa"}, 2, "vmr410: --log " + log_dir + ": not a regular file (a directory)"},
        {{"--log", log_dir, "check"}, 2, "vmr410 check: --log " + log_dir + ": not a regular file (a directory)"},
        {{"auth", "4", "FFFFFFFFFFFF", "22"}, 2, "vmr410: auth: UID '22' is 1 byte, not 4"},
        {{"write", "4", "0011"}, 2, "vmr410: write: DATA '0011' is 2 bytes, not 16"},
        {{"check", "--runs", "abc"}, 2,
         "vmr410 check: --runs: 'abc' is not a whole number from 1 to 10000 (e.g. --runs 20)"},
        {{"check", "--max-latency", "nan"}, 2,
         "vmr410 check: --max-latency: 'nan' is not a number of milliseconds from 0 to 100000 (e.g. --max-latency 20)"},
        {{"check", "--frobnicate"}, 2,
         "vmr410 check: The following argument was not expected: --frobnicate (vmr410 check --help lists the options)"},
        // What was typed cannot recolour the terminal, in the check's messages too.
        {{"check", "--key", "\x1b[31m"}, 2, "vmr410 check: --key \\x1b[31m: not hex"},
        {{"auth", "4", "\x1b[31m"}, 2, "vmr410: auth: KEY '\\x1b[31m' is not hex"},
    };
    for (const MessageCase& c : cases) {
        // The port goes first because options must come before the first command. It is a running
        // simulator's, so a status 2 comes from the arguments and not from a port that failed to
        // open.
        std::vector<std::string> args = {"-p", sim.path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string words;
        for (const std::string& a : c.args) words += a + " ";
        const ToolRun r = run_tool(args);
        EXPECT_EQ(c.status, r.status) << words << r.err;
        // Compares all of standard error, so a second line or a missing newline fails as well as a
        // wrong word.
        EXPECT_EQ(c.message + "\n", r.err) << words;
        EXPECT_EQ("", r.out) << words;
    }
    unsetenv("VMR410_COM2");
    rmdir(dir);
}

TEST(Messages, APortThatCannotServeSaysWhatItIsAndExits3) {
    setenv("VMR410_COM2", "/nonexistent/vmr410-com2", 1);
    // A file of the test's own, not /dev/null: the tool locks what it opens, and others may
    // hold /dev/null at the same moment.
    const std::string file = temp_file("notaport");
    // The file opens, and it is the terminal call on it that fails, with the system's text for
    // ENOTTY; the com2 case below fails earlier, at the open itself.
    const std::string no_port = "vmr410: " + file + " is no serial port (Inappropriate ioctl for device): -p takes a "
                                "serial device such as /dev/ttyUSB0 or COM3";
    // Here args is the whole command line, -p included, unlike in the test above. Both reqa and
    // check must give the same words, with no "check" in the prefix.
    const MessageCase cases[] = {
        {{"-p", file, "reqa"}, 3, no_port},
        {{"-p", file, "check"}, 3, no_port},
        {{"-p", "com2", "reqa"}, 3,
         "vmr410: cannot open com2 (here /nonexistent/vmr410-com2; set VMR410_COM2 to use another "
         "device): No such file or directory"},
    };
    for (const MessageCase& c : cases) {
        const ToolRun r = run_tool(c.args);
        // args[1] is the port, as args[0] is "-p".
        EXPECT_EQ(c.status, r.status) << c.args[1] << r.err;
        EXPECT_EQ(c.message + "\n", r.err) << c.args[1];
    }
    unsetenv("VMR410_COM2");
    unlink(file.c_str());
}

// What COMn means where no VMR410_COMn is set, and on Windows, where it is the port itself.
TEST(Messages, ThePortMessageNamesTheDeviceACOMNameStandsFor) {
    struct Case {
        const char* port;
        // Only ERR_SET_STATE brings the rate into the message: 9600 is passed for every case but
        // shows in those alone.
        int code;
        const char* device;
        const char* message;
    } cases[] = {
        {"COM1", ERR_OPEN, "/dev/ttyS0", "cannot open COM1 (here /dev/ttyS0; set VMR410_COM1 to use another device): gone"},
        {"COM4", ERR_OPEN, "\\\\.\\COM4", "cannot open COM4: gone"},
        {"/dev/ttyUSB0", ERR_OPEN, "", "cannot open /dev/ttyUSB0: gone"},
        {"/dev/ttyUSB0", ERR_SET_STATE, "", "cannot open /dev/ttyUSB0 at 9600 baud, 8N1: gone"},
        {"COM2", ERR_SETUP, "\\\\.\\COM2", "cannot open COM2: gone"},
        {"COM5", ERR_OPEN, "", "cannot open COM5: gone"},
        // A network port names itself; the server's words are the reason.
        {"rfc2217://127.0.0.1:2217", ERR_OPEN, "", "cannot open rfc2217://127.0.0.1:2217: gone"},
        {"rfc2217://[::1]:2217?baud=9600", ERR_SET_STATE, "", "cannot open rfc2217://[::1]:2217?baud=9600 at 9600 baud, 8N1: gone"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message, port_open_message(c.port, 9600, c.code, "gone", c.device)) << c.port;
}

TEST(Messages, ControlBytesAndNulInAScriptLineAreShownEscaped) {
    SimRunner sim;
    const std::string script = temp_file("script");
    std::ofstream(script, std::ios::binary) << std::string("wupa\n\x1b[31mreqa\n", 14);
    ToolRun r = run_tool({"-p", sim.path, "script", script});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("vmr410: " + script + ":2: unknown command '\\x1b[31mreqa' (vmr410 --help lists them)\n", r.err);
    // The length must be given, as a string built from the literal alone would end at the NUL,
    // after "re". Opening the file again empties it first.
    std::ofstream(script, std::ios::binary) << std::string("wupa\nre\0qa tail\n", 16);
    r = run_tool({"-p", sim.path, "script", script});
    EXPECT_EQ(2, r.status);
    // The NUL does not end the word but the space does, so "tail" is not in the message.
    EXPECT_EQ("vmr410: " + script + ":2: unknown command 're\\x00qa' (vmr410 --help lists them)\n", r.err);
    unlink(script.c_str());
}

TEST(Messages, TheSimulatorsOptionErrorsCarryItsName) {
    const std::pair<const char*, const char*> cases[] = {
        {"--frobnicate", "vmr410sim: The following argument was not expected: --frobnicate (vmr410sim --help lists the options)"},
        {"--latency", "vmr410sim: --latency: 1 required MS missing (vmr410sim --help lists the options)"},
    };
    for (const auto& c : cases) {
        const std::string err = temp_file("simerr");
        const std::string command = std::string(VMR410SIM_PATH) + " " + c.first + " </dev/null >/dev/null 2>" + err;
        // system returns a wait status, not the exit status itself, so only its being nonzero is
        // checked.
        EXPECT_NE(0, system(command.c_str()));
        EXPECT_EQ(std::string(c.second) + "\n", file_text(err)) << c.first;
        unlink(err.c_str());
    }
}

TEST(Messages, HelpSaysWhatCOMnMeansAndHowToChangeIt) {
    const ToolRun help = run_tool({"--help"});
    // The text looked for spans a line break, so wrapping the help differently fails this test.
    EXPECT_NE(std::string::npos, help.out.find("$VMR410_COM1 to\n$VMR410_COM4")) << help.out;
    EXPECT_NE(std::string::npos, help.out.find("/dev/ttyS0 to /dev/ttyS3")) << help.out;
}

}  // namespace
