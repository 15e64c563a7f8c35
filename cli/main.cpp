// vmr410: the reader module's commands from the command line, a script or a prompt.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "check/check_command.h"
#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/session.h"
#include "cli/terminal.h"
#include "cli/tool_outputs.h"
#include "host/escape.h"
#include "host/interrupt.h"
#include "host/link_messages.h"
#include "host/stop_signal.h"
#include "serial/port_address.h"
#include "vmr410_version.h"

namespace {

// CLI11 knows only the options; the commands follow them.
class Usage : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string) const override {
        return "Usage: vmr410 [OPTIONS] COMMAND [ARGS] [COMMAND [ARGS]]...\n";
    }
};

// Option values read strictly, with messages that name the value and say what is taken.
CLI::Validator timeout_check() {
    // CLI11 takes an empty result as accepted and any other text as the error. It throws that text
    // as a ValidationError, which main's failure_message prints without pointing to --help.
    return CLI::Validator(
        [](std::string& text) {
            long value = 0;
            std::string error;
            if (parse_count("", text, 1, 600000, &value, &error)) return std::string();
            return "'" + text + "' is not a whole number of milliseconds from 1 to 600000 (e.g. -t 500)";
        },
        "");
}

CLI::Validator baud_check() {
    return CLI::Validator(
        [](std::string& text) {
            // The text itself is compared, before CLI11 turns it into a number, so just these
            // spellings pass: 038400 and +9600 are refused.
            for (const char* rate : {"115200", "57600", "38400", "19200", "9600", "4800"})
                if (text == rate) return std::string();
            return "'" + text + "' is not a rate the module takes: 4800, 9600, 19200, 38400, 57600 or 115200";
        },
        "");
}

std::string command_help() {
    std::string text =
        "Commands (any case), run in order on one connection; KEY, UID, PUPI, DATA and APDU in hex\n"
        "(e.g. 3C5A7E91B4D2 or \"3C 5A 7E 91 B4 D2\"), BLOCK decimal or 0x hex. KEY defaults to\n"
        "3C 5A 7E 91 B4 D2; UID, PUPI and ISO4 to what the run's last SELECT, readcard, reqb or\n"
        "wupb answered.\n";
    for (int i = 0; i < CLI_COMMAND_COUNT; ++i) {
        const CliCommand& c = CLI_COMMANDS[i];
        char line[200];
        snprintf(line, sizeof line, "  %-36s e.g. %s\n", c.usage, c.example);
        text += line;
    }
    text +=
        "\nA script has one command line per line, # comments, and an optional expectation after\n"
        "=>: the status and data bytes in hex, * for any byte, ... for any rest:\n"
        "  reqa => 00 04 00\n  select => 00 * * * * * 01\n  read 4 => 00 ...\n"
        "With no command and a terminal on standard input, vmr410 offers a prompt: line editing\n"
        "and history (kept in $XDG_STATE_HOME/vmr410/history, else ~/.local/state/vmr410/history;\n"
        "on Windows the console's own), Ctrl-C cancels the line or the command running, Ctrl-D or\n"
        "quit ends it; its exit status is 1 when a command failed.\n"
        "\nMIFARE Classic cards: dump, keys and restore follow the layout the card's SAK names (Mini\n"
        "09, 1K 08, 2K 19, 4K 18). Dump files by extension: .mfd or .bin (the memory image), .eml (a\n"
        "block a line in hex), .json (UID, ATQA, SAK, blocks, keys per sector). A key list has one\n"
        "12-hex-digit key a line, # comments. restore writes data blocks only (never block 0);\n"
        "--trailers adds the trailers that keep their sector writable; --force lifts the checks:\n"
        "  vmr410 -b 115200 keys --keys keys.txt\n"
        "  vmr410 -b 115200 dump --keys keys.txt --out card.json\n"
        "  vmr410 -b 115200 restore card.json --trailers\n"
        "\nvmr410 check [OPTIONS] runs the module check: a battery of checks with the cards in the\n"
        "field, a table of PASS, FAIL and SKIP, and a report (vmr410 check --help).\n"
        "\nOn Linux COM1 to COM4 are /dev/ttyS0 to /dev/ttyS3, or the device in $VMR410_COM1 to\n"
        "$VMR410_COM4 (VMR410_COM1=/dev/ttyUSB0 makes COM1 that adapter); on Windows the ports\n"
        "themselves.\n"
        "\nModules on the network: rfc2217://HOST:PORT[?baud=RATE] is a telnet server with the\n"
        "COM-PORT-OPTION (RFC 2217; ser2net's telnet(rfc2217)): the rate and 8N1 are set on its\n"
        "line and its answers checked. socket://HOST:PORT[?baud=RATE] is raw TCP: the line's bytes\n"
        "only, its settings the server's (-b or ?baud= says the rate its line runs at). HOST is a\n"
        "name, an IPv4 address or an IPv6 one in brackets (rfc2217://[::1]:2217). A server that\n"
        "cannot be reached, refuses or fails is exit status 3.\n"
        "\nExit status: 0 every command answered status 0; 1 a command answered another status,\n"
        "twice, or too short for its fields (or an expectation failed); 2 bad command line or an\n"
        "output file that cannot be written (a FIFO or a device is refused), nothing sent; 3 the\n"
        "port cannot be opened, or failed during the run (which then stops); 4 no answer within\n"
        "the time-out, or an answer with a bad checksum; 5 an output (standard output, --log,\n"
        "--junit) failed while written; 130 Ctrl-C ended the run (the command running printed\n"
        "what it found and its summary).\n";
    return text;
}

// check typed at the prompt: the battery on the session's link, in its transcript.
int prompt_check(void* context, Session& session, const std::vector<std::string>& args) {
    // The context is the address of main's port string, put into PromptHooks there; the cast must
    // match that type.
    const std::string& port = *(const std::string*)context;
    return run_check_on_link(session.link, args, port, session.timeout_ms, stderr_is_terminal());
}

}  // namespace

int main(int argc, char** argv) {
    buffer_standard_output();
    // vmr410 ... | head -1: the write that finds no reader fails, and the run ends as for
    // any output that fails (its files completed, exit 5), not killed without a word.
    keep_going_on_closed_pipe();
    CLI::App app{"vmr410 " VMR410_VERSION ": the VMR410 reader module's commands on the command line.",
                 "vmr410"};
    app.formatter(std::make_shared<Usage>());
    std::string port = "COM1", log;
    uint32_t baud = 38400;
    Session session;
    app.add_option("-p,--port", port,
                   "a device path (/dev/ttyUSB0, a pty), COM1 to COM4, rfc2217://HOST:PORT[?baud=RATE] or "
                   "socket://HOST:PORT; default $VMR410_PORT, else COM1")
        ->envname("VMR410_PORT")
        ->type_name("PORT");
    CLI::Option* baud_option =
        app.add_option("-b,--baud", baud, "the line rate: 4800, 9600, 19200, 38400 (the default), 57600 or 115200")
        ->check(baud_check())
        ->type_name("RATE");
    app.add_option("-t,--timeout", session.timeout_ms, "how long to wait for each answer, from the command's last byte on the line (default 500)")
        ->check(timeout_check())
        ->type_name("MS");
    app.add_flag("--json", session.json, "one JSON object per line");
    app.add_option("--log", log, "write a transcript of every frame to FILE")->type_name("FILE");
    app.add_flag("--keep-going", session.keep_going, "run on after a failed command");
    bool version = false;
    app.add_flag("--version", version, "print the version, vmr410 " VMR410_VERSION ", and exit");
    app.prefix_command();
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        // A value's own message says what it takes; the others point to the list.
        const bool value = dynamic_cast<const CLI::ValidationError*>(&e) != nullptr;
        return "vmr410: " + shown_text(e.what()) + (value ? "" : " (vmr410 --help lists the options)") + "\n";
    });
    app.footer("\n" + command_help() +
               "\nExamples:\n  vmr410 -p /dev/ttyUSB0 -b 115200 reqa select auth 4 read 4\n"
               "  vmr410 -p rfc2217://lab-pi:2217?baud=115200 reqa select\n"
               "  vmr410 -p socket://[::1]:4001 check\n");
    // Anything after --version would be dropped unseen, so it is refused, and said so
    // rather than the error that word would give.
    auto words_after_version = [&]() {
        if (strcmp(argv[argc - 1], "--version") == 0) return false;
        fprintf(stderr, "vmr410: --version takes nothing after it; not '%s'\n", argv[argc - 1]);
        return true;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (version && words_after_version()) return EXIT_USAGE;
        const int code = app.exit(e);
        return code == 0 ? EXIT_ALL_OK : EXIT_USAGE;
    }
    if (version) {
        if (words_after_version()) return EXIT_USAGE;
        printf("vmr410 %s\n", VMR410_VERSION);
        return EXIT_ALL_OK;
    }
    // The port is read before anything is opened or sent: a bad address is the command line's.
    PortAddress address;
    std::string address_error;
    if (!parse_port_address(port, &address, &address_error)) {
        print_error(stderr, "-p: " + address_error);
        return EXIT_USAGE;
    }
    const bool baud_given = baud_option->count() > 0;
    if (address.baud != 0) {
        if (baud_given && baud != address.baud) {
            print_error(stderr, "-p asks " + std::to_string(address.baud) + " baud (?baud=), -b " +
                                    std::to_string(baud) + ": give the rate once");
            return EXIT_USAGE;
        }
        baud = address.baud;
    }
    if (address.kind == ADDRESS_SOCKET && (baud_given || address.baud != 0))
        fprintf(stderr, "vmr410: note: socket:// sets nothing on the server: its line must already run at %u baud (-b)\n",
                (unsigned)baud);

    const std::vector<std::string> words = app.remaining();
    std::vector<CommandLine> lines;
    std::vector<Script> scripts;
    std::string error;
    if (words.empty() && !stdin_is_terminal()) {
        print_error(stderr, "no command (vmr410 --help lists them)");
        return EXIT_USAGE;
    }
    if (!split_commands(words, &lines, &error)) {
        print_error(stderr, error);
        return EXIT_USAGE;
    }
    for (const CommandLine& line : lines) {
        if (line.command->kind != KIND_SCRIPT) continue;
        ScriptOptions options;
        parse_script_options(line.args, &options, &error);
        scripts.emplace_back();
        if (!load_script(options, &scripts.back(), &error)) {
            print_error(stderr, error);
            scripts.pop_back();
            ToolLog none;
            abandon_outputs(none, scripts);
            return EXIT_USAGE;
        }
    }
    // The module check runs alone and opens the port itself.
    bool check = false;
    for (const CommandLine& line : lines) check = check || line.command->kind == KIND_CHECK;
    if (check) {
        if (lines.size() > 1) {
            print_error(stderr, "check runs alone, not with other commands (vmr410 check, then the others)");
            return EXIT_USAGE;
        }
        interrupt_catch();
        const int status = run_check_command(lines[0].args, port, baud, session.timeout_ms, log,
                                             stderr_is_terminal());
        return interrupt_asked() ? EXIT_INTERRUPTED : status;
    }

    ToolLog tool_log;
    if (!tool_log_open(tool_log, log, &error)) {
        print_error(stderr, error);
        abandon_outputs(tool_log, scripts);
        return EXIT_USAGE;
    }
    const int opened = link_open(session.link, port.c_str(), baud, error);
    if (opened != 0) {
        print_error(stderr, port_open_message(port, baud, opened, error));
        abandon_outputs(tool_log, scripts);
        return EXIT_PORT;
    }
    tool_log_start(tool_log, session);
    session.progress = stderr_is_terminal();
    interrupt_catch();
    const PromptHooks hooks{prompt_check, &port, command_help()};
    int status = lines.empty() ? run_prompt(session, hooks) : run_lines(session, lines, scripts);
    // A late or second answer to the last command is this run's, not the next one's.
    status = worse(status, settle_run(session));
    if (!lines.empty() && interrupt_asked()) {
        fprintf(stderr, "vmr410: interrupted\n");
        status = EXIT_INTERRUPTED;
    }
    link_close(session.link);
    return finish_outputs(session, tool_log, scripts, status);
}
