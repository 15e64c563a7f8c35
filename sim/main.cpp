// vmr410sim: a VMR410 reader module with virtual cards, on a pty or a serial device.
// The command line and start-up; sim/serve.cpp runs the line.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "sim/deck.h"
#include "sim/module_profile.h"
#include "sim/option_values.h"
#include "sim/quirks.h"
#include "sim/serve.h"
#include "sim/words.h"
#include "vmr410_version.h"

// Turns the command line into an Options, builds a Simulator from it and runs that until the
// serving loop ends. The validators in main check option texts while CLI11 parses, and several
// store the converted number straight into Options. The quirk, profile and status table names stay
// as text until set_up, which loads the files, opens the line last and fills the Simulator. start
// then arranges the stop signals, prints the line's path, serves and finishes. A bad command line
// is refused before any file or line is opened for serving.
struct Options {
    std::string deck, link, device, script, control, trace;
    unsigned baud = 38400;
    Micros flood_us = 0;
    FaultOptions faults;
    std::vector<std::string> quirks;
    std::vector<std::string> profiles;
    Micros late_by_us = 200 * MICROS_PER_MS;  // how late late-200ms makes every answer
    Pace pace = PACE_LINE;
    Micros hold_us = DEFAULT_HOLD_US;
    std::string status_table;  // a built-in table's name; "" for the deck's or the default
};

// 1: a file or the line cannot be used; 2: a bad command line, nothing started.
enum { EXIT_SETUP = 1, EXIT_USAGE = 2 };

// The handler does nothing but store to this flag, which is what a signal handler may safely do;
// volatile makes the code outside the handler read it afresh. It is handed to serve, and nothing
// here resets it.
static volatile sig_atomic_t stop_signal = 0;
static void on_stop_signal(int) { stop_signal = 1; }

// False means only that the file could not be opened. An empty file gives true and an empty text.
static bool read_file(const std::string& path, std::string* text) {
    std::ifstream file(path);
    if (!file) return false;
    std::stringstream content;
    content << file.rdbuf();
    *text = content.str();
    return true;
}

// Everything the line needs before it is served; false with the message said.
static bool set_up(const Options& options, Simulator& sim) {
    // Shared by the steps below, each of which prints it with its own prefix before giving up.
    std::string error;
    if (options.deck.empty()) {
        sim.field.cards = default_deck();
    } else if (!load_deck_file(options.deck, &sim.field.cards, &error, &sim.field.statuses)) {
        fprintf(stderr, "vmr410sim: --deck %s\n", error.c_str());
        return false;
    }
    // The command line's table wins over the deck's: a test run under another table takes
    // its decks as they are.
    if (!options.status_table.empty()) status_table_by_name(options.status_table, &sim.field.statuses);
    // Comes after the deck because parse_script is given the number of cards: with a deck of
    // three, the count passed is 3.
    if (!options.script.empty()) {
        std::string text;
        // read_file sets no message, so when it fails error is still empty and the text "cannot be
        // read" is printed instead; a parse failure brings its own message.
        if (!read_file(options.script, &text) ||
            !parse_script(text, sim.field.cards.size(), &sim.inputs.script, &error)) {
            fprintf(stderr, "vmr410sim: --script %s: %s\n", options.script.c_str(),
                    error.empty() ? "cannot be read" : error.c_str());
            return false;
        }
    }
    if (!options.control.empty()) {
        if (!control_open(&sim.inputs.control, options.control, &error)) {
            fprintf(stderr, "vmr410sim: %s\n", error.c_str());
            return false;
        }
        // Set only once control_open has succeeded, so the flag never stands for a file that
        // failed to open.
        sim.inputs.has_control = true;
    }
    Outputs& outputs = sim.outputs;
    if (options.trace == "-") {
        // The trace then shares the Output used for standard error instead of opening a second
        // one. The pointer leads into sim itself, as does the one to trace_file, so the Simulator
        // must stay where it is from here on; start keeps it as a local and passes it by
        // reference.
        outputs.trace = &outputs.err;
    } else if (!options.trace.empty()) {
        if (!output_open(&outputs.trace_file, options.trace)) {
            fprintf(stderr, "vmr410sim: --trace %s: cannot be written\n", options.trace.c_str());
            return false;
        }
        outputs.trace = &outputs.trace_file;
    }
    // Opened after the deck, script, control and trace files, so a mistake in one of those ends
    // the run before a pty or a link exists.
    bool opened = options.device.empty() ? open_pty_line(&sim.serial, &error)
                                         : open_device_line(&sim.serial, options.device, options.baud, &error);
    // The link is tried only if the line opened and a link was asked for. Both failures share one
    // way out, which closes the line and the trace file, since a failed link leaves an open line
    // behind.
    if (!opened || (!options.link.empty() && !make_link(&sim.serial, options.link, &error))) {
        fprintf(stderr, "vmr410sim: %s\n", error.c_str());
        close_line(&sim.serial);
        output_close(&outputs.trace_file, 0);
        return false;
    }
    output_attach(&outputs.out, STDOUT_FILENO);
    output_attach(&outputs.err, STDERR_FILENO);
    // Must come before the late-200ms step below, which adds to this copy; assigned afterwards it
    // would wipe the addition out. With --latency 2 and the default --late-by, the answers'
    // latency ends as 2 + 200 = 202 ms.
    sim.faults.options = options.faults;
    // The names passed one_of during parsing, so the lookup result is cast without another check.
    // Code that fills Options some other way has to check the names itself.
    for (const std::string& name : options.quirks) raise_quirk(sim.field.quirks, (Quirk)quirk_by_name(name));
    for (const std::string& name : options.profiles)
        add_profile(sim.field.rules, (ModuleProfile)module_profile_by_name(name));
    // A late module is late on top of whatever --latency asked.
    if (has_quirk(sim.field.quirks, QUIRK_LATE_200MS)) sim.faults.options.latency_us += options.late_by_us;
    sim.flood.duration_us = options.flood_us;
    // Read from the trace pointer, so it has to follow the choice of trace above: it is true for a
    // file and for "-", false without --trace.
    sim.answers.tracing = outputs.trace != nullptr;
    // A pty delivers at once: under the line pace (and under the adapter's, beneath its
    // hold) commands and answers are held to the rate the host set. A device's UART keeps
    // the pace itself; its rate still times the flood.
    const bool pty = options.device.empty();
    // --baud needs --device, so on a pty options.baud holds just its initial value and the pacer
    // starts from DEFAULT_PTY_BAUD instead.
    sim.answers.pacer = line_pacer(options.pace, options.hold_us, pty, pty ? DEFAULT_PTY_BAUD : options.baud);
    return true;
}

// Returns the process's exit status: EXIT_SETUP when set_up has already said what failed, 0 once
// serving has ended, whether by quit or by a stop signal.
static int start(const Options& options) {
    Simulator sim;
    if (!set_up(options, sim)) return EXIT_SETUP;
    // Paced bytes and short latencies need wake-ups on time, not up to 50 us late.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);

    // The stop signals are let through only while the loop waits in ppoll, and the loop
    // never waits anywhere else.
    struct sigaction action = {};
    // The empty initializer leaves sa_flags at 0, so SA_RESTART is not asked for and an
    // interrupted call is not resumed on the signal's account.
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigset_t stops, wait_mask;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(s, &action, nullptr);
        sigaddset(&stops, s);
    }
    // Writing to a pipe whose reader has gone then fails with EPIPE instead of killing the process
    // before finish can run.
    signal(SIGPIPE, SIG_IGN);
    // Blocking comes after the handlers are installed: a signal arriving between the two steps
    // sets the flag rather than ending the process. The call also saves the previous mask in
    // wait_mask, the one to use while waiting.
    sigprocmask(SIG_BLOCK, &stops, &wait_mask);
    // The mask inherited from the parent may already block these signals; taking them out makes
    // sure that they can get through during the wait.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&wait_mask, s);

    // The path stands alone on the first line so that a calling program can read it from there. By
    // now the handlers are in place, so a caller may send a stop signal as soon as it has the
    // path.
    output_text(&sim.outputs.out, sim.serial.path + "\n");
    output_text(&sim.outputs.out, "vmr410sim: " + count_of(sim.field.cards.size(), "card", "cards") +
                                      " in the field; field commands: list, remove N, add N, "
                                      "reenter N, reset, quit\n");
    // Taken after all set-up, so the time spent loading files and opening the line does not count
    // against the script's times. The first look at the control file is due at this same moment.
    sim.start_us = monotonic_us();
    sim.inputs.next_control_us = sim.start_us;
    serve(sim, wait_mask, stop_signal);
    finish(sim);
    return 0;
}

// A check that also stores the value: "" when the text is taken, else what is accepted.
static CLI::Validator whole(const WholeRange& range, unsigned* value) {
    // CLI11 takes an empty string as acceptance and any other as the error to show. The range is
    // captured by copy, but value is a bare pointer, so its target must outlive the parse; main's
    // Options does.
    return CLI::Validator(
        [range, value](std::string& text) {
            uint64_t n;
            // The number is parsed as 64 bits and narrowed below, so a range used here must end
            // within what unsigned can hold.
            if (!parse_whole(text, range, &n)) return accepted(range) + "; not '" + text + "'";
            *value = (unsigned)n;
            return std::string();
        },
        "");
}

static CLI::Validator amount(const AmountRange& range, Micros* value) {
    // Same contract as whole, except that parse_amount writes the result through value itself, as
    // Micros.
    return CLI::Validator(
        [range, value](std::string& text) {
            return parse_amount(text, range, value) ? std::string() : accepted(range) + "; not '" + text + "'";
        },
        "");
}

// A name from a table: "unknown WHAT 'name'; the PLURAL are a, b, c" for any other.
static CLI::Validator one_of(const NamedEntry* table, int count, const char* what, const char* plural) {
    // Only checks the name and stores nothing: CLI11 puts the accepted text into the option's own
    // list, and set_up looks it up again later.
    return CLI::Validator(
        [table, count, what, plural](std::string& name) {
            return index_by_name(table, count, name) >= 0 ? std::string()
                                                          : "unknown " + std::string(what) + " '" + name + "'; the " +
                                                                plural + " are " + names_of(table, count);
        },
        "");
}

static CLI::Validator pace(Options* options) {
    // One text sets two fields, the pace and the adapter's hold, so the validator takes the whole
    // Options instead of a pointer to one value.
    return CLI::Validator(
        [options](std::string& text) {
            std::string error;
            return parse_pace(text, &options->pace, &options->hold_us, &error) ? std::string() : error;
        },
        "");
}

static CLI::Validator status_table(std::string* name) {
    return CLI::Validator(
        [name](std::string& text) {
            // Filled only to learn whether the name is known, then dropped. The name is what is
            // kept, because the table has to be applied after the deck has loaded, in set_up.
            StatusTable table;
            if (!status_table_by_name(text, &table))
                return "unknown status table '" + text + "'; the tables are " + status_table_names();
            *name = text;
            return std::string();
        },
        "");
}

static CLI::Validator rate(unsigned* value) {
    return CLI::Validator(
        [value](std::string& text) {
            uint64_t n;
            // The upper bound is the largest 32-bit value, so the casts lose nothing: 4294967297
            // is refused here, where a bare cast would turn it into 1 before baud_supported saw
            // it.
            if (parse_whole(text, WholeRange{1, 4294967295u}, &n) && baud_supported((unsigned)n)) {
                *value = (unsigned)n;
                return std::string();
            }
            return "one of " + supported_bauds() + "; not '" + text + "'";
        },
        "");
}

int main(int argc, char** argv) {
    Options options;
    // CLI11 needs a variable to bind, so the options whose validators do the storing all share
    // this one. Its text means nothing after the parse; a new option bound to it must have a
    // validator that stores the value.
    std::string ignored;  // the validators store the numbers
    CLI::App app{"VMR410 reader module simulator with virtual ISO/IEC 14443 cards.\n"
                 "Prints the serial line's path on its first line, then reads field commands "
                 "(list, remove N, add N, reenter N, reset, quit) from standard input; at the end "
                 "of standard input it goes on serving the line until quit, SIGINT, SIGTERM or "
                 "SIGHUP. On a pty, commands and answers keep the pace of the rate the host set "
                 "on the line (10 bits a byte), or another line's pace (--pace)."};
    app.footer("Examples:\n"
               "  vmr410sim --link /tmp/com1\n"
               "  vmr410sim --deck /usr/share/doc/vmr410/decks/example.json --trace -\n"
               "  vmr410sim --device /dev/ttyUSB0 --baud 38400\n"
               "  vmr410sim --pace none --status-table alt --trace -\n"
               "  vmr410sim --pace latency:16 --latency 2\n"
               "Paces: the answer faults (--latency, --split, --corrupt-every, --drop-every, "
               "--noise-every, --quirk) are planned first under every pace, then the pace carries "
               "the bytes: line holds each byte to the host's rate; none writes each piece whole "
               "when its time comes (a command is in when it is read); latency holds each byte to "
               "the rate, then the adapter keeps them until 62 have gathered or MS ms have passed "
               "since the first one held. --flood frames keep the line's rate under every pace. On "
               "a --device the UART keeps the rate: none is the same as line there, and latency "
               "holds bytes before the UART.\n"
               "Status tables: default sends 01 to 09 (no card 01); alt: no card 10, refusals "
               "13, errors 20 to 24; single: every failure 6F. --status-table wins over the "
               "deck's \"status_table\".\n"
               "The deck format, the field commands, the script, the faults and the trace are "
               "described in /usr/share/doc/vmr410/vmr410sim.md, with example decks in\n"
               "/usr/share/doc/vmr410/decks/ (in the source: sim/README.md and sim/decks/).\n"
               "Exit status: 0 ended by quit or a stop signal; 1 a deck, script, control or trace "
               "file or the line cannot be used; 2 bad command line, nothing started.");
    bool version = false;
    app.add_flag("--version", version, "print the version, vmr410sim " VMR410_VERSION ", and exit");
    app.add_option("--deck", options.deck, "JSON card deck, as described in vmr410sim.md (default: the built-in deck)")
        ->type_name("FILE")->check(CLI::Validator(CLI::ExistingFile).description(""));
    // The option pointers are kept because --device excludes --link, a link being made to the pty
    // only, and --baud needs --device.
    CLI::Option* link = app.add_option("--link", options.link, "also make a symbolic link PATH to the pty")->type_name("PATH");
    CLI::Option* device = app.add_option("--device", options.device,
                                         "serve this serial device instead of a pty")->type_name("PATH")->excludes(link);
    app.add_option("--baud", ignored, "the device's rate (default 38400)")->type_name("RATE")
        ->needs(device)->check(rate(&options.baud));
    app.add_option("--script", options.script, "timeline of field commands, lines of 'SECONDS COMMAND'")->type_name("FILE")
        ->check(CLI::Validator(CLI::ExistingFile).description(""));
    app.add_option("--control", options.control,
                   "follow this file (created if missing) for field commands appended to it")->type_name("FILE");
    app.add_option("--trace", options.trace, "write a transcript of the line to FILE, or - for standard error")->type_name("FILE");
    app.add_option("--pace", ignored,
                   "how the line carries bytes: line (default: each byte at the host's rate), none "
                   "(a USB CDC module or an emulator: each answer written whole at once), latency[:MS] "
                   "(a USB-serial adapter: bytes at the rate, held until 62 gather or MS ms pass, more "
                   "than 0 up to 255, default 16); given again, the last one counts")
        ->type_name("PACE")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)->check(pace(&options));
    app.add_option("--status-table", ignored,
                   "the status byte each failure is sent as, one of: " + status_table_names() +
                   " (default: the deck's \"status_table\", else default; see sim/README.md); given "
                   "again, the last one counts")
        ->type_name("NAME")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->check(status_table(&options.status_table));
    app.add_option("--corrupt-every", ignored, "bad CHK on every Nth answer")->type_name("N")
        ->check(whole(EVERY_N, &options.faults.corrupt_every));
    app.add_option("--drop-every", ignored, "no answer to every Nth command")->type_name("N")
        ->check(whole(EVERY_N, &options.faults.drop_every));
    app.add_option("--split", ignored, "send answers in three pieces MS milliseconds apart (0 to 60000)")->type_name("MS")
        ->check(amount(DELAY_MS, &options.faults.split_us));
    app.add_option("--noise-every", ignored, "junk bytes before every Nth answer")->type_name("N")
        ->check(whole(EVERY_N, &options.faults.noise_every));
    app.add_option("--latency", ignored, "the module's own time: every answer MS milliseconds after its command "
                   "has arrived (0 to 60000, default 0)")->type_name("MS")
        ->check(amount(DELAY_MS, &options.faults.latency_us));
    // Takes effect only together with --quirk late-200ms; set_up leaves the latency alone
    // otherwise.
    app.add_option("--late-by", ignored, "how late --quirk late-200ms makes every answer, in milliseconds (0 to "
                   "60000, default 200): a test can show the fault with the least delay that still shows it")
        ->type_name("MS")
        ->check(amount(DELAY_MS, &options.late_by_us));
    // Without the option flood_us stays 0, which Flood takes as no flood.
    app.add_option("--flood", ignored,
                   "after the first command, send numbered answer frames back to back at the line's "
                   "rate for SECONDS (up to 86400); the last one is reported on standard error")->type_name("SECONDS")
        ->check(amount(FLOOD_S, &options.flood_us));
    app.add_option("--quirk", options.quirks,
                   "a fault of the module, one of: " + quirk_names() + " (repeatable; see vmr410sim.md)")
        ->type_name("NAME")
        ->allow_extra_args(false)  // one name per --quirk
        ->check(one_of(QUIRKS, QUIRK_COUNT, "quirk", "quirks"));
    app.add_option("--module", options.profiles,
                   "the module takes requests as another sound one does, one of: " + module_profile_names() +
                   " (repeatable; default: its cards follow ISO/IEC 14443-3; see sim/README.md)")
        ->type_name("PROFILE")
        ->allow_extra_args(false)
        ->check(one_of(MODULE_PROFILES, MODULE_PROFILE_COUNT, "module profile", "profiles"));
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        // A validator's message already says what is accepted, so the pointer to --help is added
        // only for other errors, such as an unknown option.
        const bool value = dynamic_cast<const CLI::ValidationError*>(&e) != nullptr;
        return std::string("vmr410sim: ") + e.what() + (value ? "" : " (vmr410sim --help lists the options)") + "\n";
    });
    // Anything after --version would be dropped unseen, so it is refused, and said so
    // rather than the error that word would give.
    auto words_after_version = [&]() {
        // Looks at the last word alone: "--deck x.json --version" passes, while "--version x" is
        // refused and names x. It is called only when the flag was seen, so argv has at least one
        // word after the program's name.
        if (strcmp(argv[argc - 1], "--version") == 0) return false;
        fprintf(stderr, "vmr410sim: --version takes nothing after it; not '%s'\n", argv[argc - 1]);
        return true;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // The flag may already be set when the parse throws over a later word; the message about
        // --version then replaces CLI11's own.
        if (version && words_after_version()) return EXIT_USAGE;
        // CLI11 reports --help through an exception too, and app.exit prints the help and returns
        // 0 for it. Its other codes, such as 105 for a failed validation, are folded into
        // EXIT_USAGE.
        return app.exit(e) == 0 ? 0 : EXIT_USAGE;
    }
    if (version) {
        // Needed here as well, because words that form a valid option after --version make the
        // parse succeed: "--version --trace -" gets this far and is refused.
        if (words_after_version()) return EXIT_USAGE;
        printf("vmr410sim %s\n", VMR410_VERSION);
        return 0;
    }
    return start(options);
}
