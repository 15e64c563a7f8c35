// Stop signals while `vmr410 check` has the operator's block overwritten: every one of them
// (a second Ctrl-C too, a terminal closed) is only noted, the check puts the block back and
// then exits with 128 + the first signal; it says what the block held when it cannot. A run
// killed outright (kill -9) leaves the block in the journal, and the next check puts it back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pty.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

#include "sim_runner.h"
#include "tool_runner.h"

namespace {

// The two files are named as the struct is built, before the fork, so parent and child agree on
// the paths. The pid stays -1 until fork has returned.
struct Launched {
    pid_t pid = -1;
    std::string out = temp_file("sig-out"), err = temp_file("sig-err");
};

std::vector<char*> tool_argv(const std::vector<std::string>& args) {
    std::vector<char*> argv{(char*)VMR410_PATH};
    for (const std::string& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    return argv;
}

Launched launch(const std::vector<std::string>& args) {
    Launched l;
    private_state_home();
    l.pid = fork();
    if (l.pid == 0) {
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(open(l.out.c_str(), O_WRONLY | O_TRUNC), 1);
        dup2(open(l.err.c_str(), O_WRONLY | O_TRUNC), 2);
        execv(VMR410_PATH, tool_argv(args).data());
        _exit(127);
    }
    return l;
}

// Waits for the first MF_WRITE to reach the simulator; false after seconds. drain, when
// not -1, is read meanwhile (a pty the tool writes to must not fill).
bool wait_for_write(const std::string& trace, double seconds, int drain = -1) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (file_text(trace).find("PC->RD 02 12 28") != std::string::npos) return true;
        char chunk[4096];
        if (drain >= 0) while (read(drain, chunk, sizeof chunk) > 0) {}
        usleep(1000);
    }
    return false;
}

// The exit status, 1000 + the signal when one killed it, -2 when it had to be killed.
int wait_exit(pid_t pid, int timeout_ms) {
    int status = 0;
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        usleep(5000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -2;
}

// One MIFARE Classic card, its block 4 unlike anything the check writes (the mark, the
// inverse), so that what the block holds tells whether it was put back, and of that card.
const char ONE_CARD_DECK[] = R"({"cards": [{"type": "A", "label": "MIFARE Classic 1K", "uid": "5E 82 D9 10",
  "atqa": "04 00", "sak": "08", "mifare": {"key_a": "3C 5A 7E 91 B4 D2", "key_b": "FF FF FF FF FF FF",
  "access": "FF 07 80 69", "blocks": {"4": "01 23 45 67 89 AB CD EF 10 32 54 76 98 BA DC FE"}}}]})";
const char BLOCK_4[] = "01 23 45 67 89 AB CD EF 10 32 54 76 98 BA DC FE";

// The simulator with that card, its answers 30 ms late so that the window lasts a while.
struct OneCardSim {
    std::string deck = temp_file("deck"), trace = temp_file("sig-trace");
    std::unique_ptr<SimRunner> sim;
    OneCardSim() {
        std::ofstream(deck) << ONE_CARD_DECK;
        sim.reset(new SimRunner({"--deck", deck, "--latency", "30", "--trace", trace}));
    }
    ~OneCardSim() {
        sim.reset();
        unlink(deck.c_str());
        unlink(trace.c_str());
    }
};

std::string block_4(const std::string& port) {
    // HLTA first: a card left selected takes a WUPA as a frame it did not expect and is silent.
    const ToolRun read = run_tool(
        {"-p", port, "-b", "115200", "--json", "--keep-going", "hlta", "wupa", "select", "auth", "4", "read", "4"});
    const size_t at = read.out.rfind("{\"command\"");
    if (at == std::string::npos) return "unread: " + read.out + read.err;
    const auto json = nlohmann::json::parse(read.out.substr(at), nullptr, false);
    if (!json.is_object() || !json.contains("data") || json["data"] == "") return "unread: " + read.out + read.err;
    return json["data"].get<std::string>();
}

// The journal's entries in this test's own state directory.
std::vector<std::string> journal_files() {
    std::vector<std::string> names;
    const std::string dir = private_state_home() + "/vmr410";
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return names;
    while (const dirent* e = readdir(listing))
        if (std::string(e->d_name).find(".journal") != std::string::npos) names.push_back(dir + "/" + e->d_name);
    closedir(listing);
    return names;
}

void remove_files(const Launched& l, const std::string& trace) {
    unlink(trace.c_str());
    unlink(l.out.c_str());
    unlink(l.err.c_str());
}

const char* name_of(int signal) { return strsignal(signal); }

size_t writes_in(const std::string& trace) {
    const std::string text = file_text(trace);
    size_t n = 0;
    for (size_t at = text.find("PC->RD 02 12 28"); at != std::string::npos; at = text.find("PC->RD 02 12 28", at + 1)) ++n;
    return n;
}

// Once the check's first write has reached the simulator, the simulator is stopped: the
// check then stays in its window (it waits for answers that cannot come yet) however late
// this test gets to its signals. In the window when the restore's write had not come in;
// else the test came too late (a loaded machine) and runs the case again.
enum Window { IN_WINDOW, TOO_LATE, NO_WRITE };
Window freeze_in_window(const OneCardSim& one, int drain = -1) {
    if (!wait_for_write(one.trace, 30, drain)) return NO_WRITE;
    kill(one.sim->pid, SIGSTOP);
    return writes_in(one.trace) == 1 ? IN_WINDOW : TOO_LATE;
}

void thaw(const OneCardSim& one) {
    usleep(20000);  // the signals handled while the answers are held
    kill(one.sim->pid, SIGCONT);
}

// A generous time-out: the answers are held while the simulator is stopped.
const std::vector<std::string> CHECK_ARGS = {"-b", "115200", "-t", "3000", "check", "--runs", "2"};

std::vector<std::string> check_args(const std::string& port) {
    std::vector<std::string> args = {"-p", port};
    args.insert(args.end(), CHECK_ARGS.begin(), CHECK_ARGS.end());
    return args;
}

// One signal or two in a row, delivered with kill while the block is overwritten: the
// first Ctrl-C used to be taken and the second to kill, and SIGHUP and SIGQUIT killed at once.
TEST(CheckSignal, EveryStopSignalInTheWindowWaitsForTheRestore) {
    const std::vector<std::vector<int>> cases = {
        {SIGINT}, {SIGTERM}, {SIGHUP}, {SIGQUIT}, {SIGINT, SIGINT}, {SIGHUP, SIGINT}, {SIGTERM, SIGQUIT},
    };
    for (const std::vector<int>& signals : cases) {
        std::string shown;
        for (int s : signals) shown += std::string(shown.empty() ? "" : " then ") + name_of(s);
        SCOPED_TRACE(shown);
        for (int attempt = 0; attempt < 3; ++attempt) {
            OneCardSim one;
            SimRunner& sim = *one.sim;
            ASSERT_FALSE(sim.path.empty());
            const std::string before = block_4(sim.path);
            ASSERT_EQ(BLOCK_4, before);
            Launched check = launch(check_args(sim.path));
            const Window window = freeze_in_window(one);
            ASSERT_NE(NO_WRITE, window) << "the check wrote nothing";
            if (window == TOO_LATE) {
                kill(one.sim->pid, SIGCONT);
                wait_exit(check.pid, 0);
                remove_files(check, one.trace);
                continue;
            }
            for (int s : signals) {
                kill(check.pid, s);
                usleep(3000);
            }
            thaw(one);
            EXPECT_EQ(128 + signals[0], wait_exit(check.pid, 20000)) << file_text(check.err);
            EXPECT_NE(std::string::npos, file_text(check.err).find("interrupted")) << file_text(check.err);
            EXPECT_EQ(before, block_4(sim.path));
            EXPECT_TRUE(journal_files().empty()) << "the restore was read back: nothing stays in the journal";
            remove_files(check, one.trace);
            break;
        }
    }
}

// A terminal that goes away: the tool under a pty of its own, its master closed while the
// block is overwritten, so the hang-up comes from the system as it does for a closed window
// or a dropped ssh session.
TEST(CheckSignal, ATerminalClosedInTheWindowWaitsForTheRestore) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        OneCardSim one;
        SimRunner& sim = *one.sim;
        ASSERT_FALSE(sim.path.empty());
        const std::string before = block_4(sim.path);
        ASSERT_EQ(BLOCK_4, before);
        private_state_home();
        int master = -1;
        const std::vector<std::string> args = check_args(sim.path);
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execv(VMR410_PATH, tool_argv(args).data());
            _exit(127);
        }
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        const Window window = freeze_in_window(one, master);
        close(master);
        ASSERT_NE(NO_WRITE, window) << "the check wrote nothing";
        if (window == TOO_LATE) {
            kill(one.sim->pid, SIGCONT);
            kill(pid, SIGKILL);
            wait_exit(pid, 0);
            continue;
        }
        thaw(one);
        EXPECT_EQ(128 + SIGHUP, wait_exit(pid, 20000));
        EXPECT_EQ(before, block_4(sim.path));
        EXPECT_TRUE(journal_files().empty());
        return;
    }
}

// The module gone as well: the restore cannot be done, so the original bytes are printed,
// and the journal keeps them for the next run. The Ctrl-C comes first, while the check waits
// on the stopped module, and the module goes after it: the other way round the check may see
// the port fail before the signal comes (status 3, another test's case), as a loaded machine
// showed once.
TEST(CheckSignal, ABlockThatCannotBeRestoredIsPrinted) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        OneCardSim one;
        SimRunner& sim = *one.sim;
        ASSERT_FALSE(sim.path.empty());
        const std::string before = block_4(sim.path);
        ASSERT_EQ(BLOCK_4, before);
        Launched check = launch({"-p", sim.path, "-b", "115200", "check", "--runs", "2"});
        const Window window = freeze_in_window(one);
        ASSERT_NE(NO_WRITE, window) << "the check wrote nothing";
        if (window == TOO_LATE) {
            kill(sim.pid, SIGKILL);
            wait_exit(check.pid, 0);
            remove_files(check, one.trace);
            continue;
        }
        kill(check.pid, SIGINT);  // pending in the check before its port can fail
        kill(sim.pid, SIGKILL);
        EXPECT_EQ(130, wait_exit(check.pid, 20000)) << file_text(check.err);
        const std::string err = file_text(check.err);
        EXPECT_NE(std::string::npos, err.find("block 4 not restored")) << err;
        EXPECT_NE(std::string::npos, err.find(before)) << err;
        const std::vector<std::string> kept = journal_files();
        ASSERT_EQ(1u, kept.size());
        EXPECT_NE(std::string::npos, file_text(kept[0]).find("held " + before)) << file_text(kept[0]);
        EXPECT_NE(std::string::npos, err.find("the journal keeps what the block held (" + kept[0])) << err;
        remove_files(check, one.trace);
        return;
    }
}

// kill -9 between the write and the restore: nothing the program does can help then, but
// the journal was on the disk before the write, and the next check puts the block back.
TEST(CheckJournal, ARunKilledInTheWindowIsPutBackByTheNextCheck) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        OneCardSim one;
        SimRunner& sim = *one.sim;
        ASSERT_FALSE(sim.path.empty());
        const std::string before = block_4(sim.path);
        ASSERT_EQ(BLOCK_4, before);
        Launched check = launch(check_args(sim.path));
        const Window window = freeze_in_window(one);
        ASSERT_NE(NO_WRITE, window) << "the check wrote nothing";
        kill(check.pid, SIGKILL);
        EXPECT_EQ(1000 + SIGKILL, wait_exit(check.pid, 20000));
        kill(sim.pid, SIGCONT);
        if (window == TOO_LATE) {
            remove_files(check, one.trace);
            continue;
        }
        usleep(200000);  // the simulator's late answer to the write, to nobody
        // The first write is the mark of req-sel-auth-read; the kill came before its restore.
        ASSERT_EQ("76 6D 72 34 31 30 20 63 68 65 63 6B 5A A5 0F F0", block_4(sim.path));
        const std::vector<std::string> kept = journal_files();
        ASSERT_EQ(1u, kept.size());
        EXPECT_NE(std::string::npos, file_text(kept[0]).find("held " + before)) << file_text(kept[0]);

        const ToolRun again = run_tool({"-p", sim.path, "-b", "115200", "check", "--runs", "2"}, "", -1, 120000);
        EXPECT_NE(std::string::npos, again.err.find("put back block 4 of card 5E 82 D9 10")) << again.err;
        EXPECT_NE(std::string::npos, again.err.find(before)) << again.err;
        EXPECT_EQ(std::string::npos, again.out.find("FAIL")) << again.out;
        EXPECT_EQ(before, block_4(sim.path));
        EXPECT_TRUE(journal_files().empty());
        remove_files(check, one.trace);
        return;
    }
}

void write_entry(const std::string& name, const std::string& text) {
    const std::string dir = private_state_home() + "/vmr410";
    mkdir(dir.c_str(), 0700);
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
}

// An entry for a card that is not in the field: said, with the command that writes it back,
// kept, and the check goes on. A file the journal cannot read is said and left alone; the
// entry of a run still going is left to it.
TEST(CheckJournal, EntriesForOtherCardsAndUnreadableOnesAreSaidAndKept) {
    SimRunner sim(std::vector<std::string>{});
    ASSERT_FALSE(sim.path.empty());
    const std::string held = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";
    write_entry("block-11223344-8.journal",
                "vmr410 block journal 1\nuid 11 22 33 44\nblock 8\nheld " + held + "\nport /dev/ttyUSB9\nwritten x\n");
    write_entry("block-55667788-4.journal", "vmr410 block journal 7\nuid 55 66 77 88\n");
    write_entry("block-99AABBCC-4.journal", std::string("\0\xff garbage", 10));
    // An entry of a run that still works (this test's own process): another module's check
    // with a card of the same UID, not one to put back nor one that blocks the write.
    write_entry("block-5E82D910-4-live.journal", "vmr410 block journal 1\nuid 5E 82 D9 10\nblock 4\nheld " + held +
                                                      "\npid " + std::to_string(getpid()) + "\n");
    const ToolRun run = run_tool({"-p", sim.path, "-b", "115200", "check", "--runs", "2"}, "", -1, 120000);
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.err.find("card 11 22 33 44 (not in the field) still holds the check's data in block 8"))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find("vmr410 wupa select auth 8 write 8 \"" + held + "\"")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("block-55667788-4.journal: not an entry this version reads")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("block-99AABBCC-4.journal: not an entry this version reads")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("block 4 of card 5E 82 D9 10 belongs to a run still going (process " +
                                              std::to_string(getpid()) + "); left to it"))
        << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("put back")) << run.err;
    EXPECT_EQ(4u, journal_files().size());
    // Looking for the card halts none of those in the field: the checks that need idle cards run.
    EXPECT_NE(std::string::npos, run.out.find(" 0 failed, 0 skipped")) << run.out;
}

}  // namespace
