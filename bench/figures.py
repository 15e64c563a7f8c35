#!/usr/bin/env python3
"""The arithmetic of scripts/bench. A figures file holds one figure a line:
"GROUP NAME VALUE UNIT". Each figure computed from others, each target and each line of
the summary is one entry in a table below.

  figures.py google-benchmark JSON      reader_bench's JSON output as "NAME VALUE UNIT"
  figures.py cpu-while NAME -- CMD...   runs CMD, passes its output through, and adds the
                                        CPU share of its Wine process (NAME_percent) and
                                        of wineserver between its idle-begin and idle-end
  figures.py derive FIGURES             the computed figures, as "GROUP NAME VALUE UNIT"
  figures.py check FIGURES              a "FAIL: ..." line for each missed target; exit 1
  figures.py json FIGURES OUT           OUT as {"group": {"NAME": {"value": V, "unit": U}}}
  figures.py summary FIGURES [BEFORE]   the summary table in Markdown, with the figures of
                                        an earlier run (a json file as above) beside
  figures.py check-run JSON LOG [HOLD]  a `vmr410 check` run's seconds over the time its
                                        frames take: its JSON's line_ms_total, or with HOLD
                                        (an adapter's latency timer, ms) the line time of
                                        each command in its --log and of each answer's first
                                        byte, plus HOLD for each answer

Examples:
  bench/figures.py derive build/figures
  bench/figures.py summary build/figures bench/baseline.json
"""
import json
import os
import re
import subprocess
import sys
import time


def read_figures(path):
    """{name: (group, value, unit)}; a value that is not a number is kept as text."""
    figures = {}
    with open(path) as lines:
        for line in lines:
            parts = line.split(None, 3)
            if len(parts) < 4:
                continue
            group, name, value, unit = parts
            try:
                value = float(value)
            except ValueError:
                pass
            figures[name] = (group, value, unit.strip())
    return figures


def value(figures, name):
    entry = figures.get(name)
    number = entry and isinstance(entry[1], (int, float)) and not isinstance(entry[1], bool)
    return float(entry[1]) if number else None


# --- Computed figures: (group, name, unit, function of the figures or None) ------------

# The simulator's answer latency less its first byte at 38400 baud (10 bits, 260 us).
def sim_answer_ms(f):
    latency = value(f, "sim_answer_latency_p50")
    return None if latency is None else latency / 1000 - 0.260


def reqa_shares(baud):
    """Where the REQA round trip goes (p50): the press waits for the tick's read in
    progress; the tick that follows the command reads the answer until its 10 ms time-out
    (line and simulator fall inside it); ATQA is set as the frame is handled, then the
    tick writes RESPONSE and DATA, then the fields are painted."""
    def of(name):
        return lambda f: value(f, f"{name}_{baud}")

    def paint(f):
        painted, line = value(f, f"reqa_atqa_set_to_painted_p50_{baud}"), of("reqa_response_and_data_set_p50")(f)
        return None if painted is None or line is None else painted - line

    return [
        ("e2e", f"reqa_share_press_waits_for_tick_{baud}", "ms", of("reqa_press_to_written_p50")),
        ("e2e", f"reqa_share_line_answer_{baud}", "ms", lambda f: 6 * 10 / baud * 1000),
        ("e2e", f"reqa_share_simulator_{baud}", "ms", sim_answer_ms),
        ("e2e", f"reqa_share_poll_reads_{baud}", "ms", of("reqa_answer_read_duration_p50")),
        ("e2e", f"reqa_share_response_and_data_fields_{baud}", "ms", of("reqa_response_and_data_set_p50")),
        ("e2e", f"reqa_share_paint_{baud}", "ms", paint),
    ]


def sum_of(*names):
    def total(f):
        values = [value(f, n) for n in names]
        return None if None in values else sum(values)
    return total


def difference(a, b):
    def of(f):
        x, y = value(f, a), value(f, b)
        return None if x is None or y is None else x - y
    return of


# The 200-command script's time over what the line and the simulator alone take: the
# line time of its frames plus the simulator's answer latency (p50) for each command.
def script_200_share(f):
    script, line = value(f, "vmr410_script_200"), value(f, "vmr410_script_200_line")
    latency = value(f, "sim_answer_latency_p50")
    if None in (script, line, latency):
        return None
    return script / (line + 200 * latency / 1000)


def ratio(a, b):
    def of(f):
        x, y = value(f, a), value(f, b)
        return None if x is None or y is None or y == 0 else x / y
    return of


DERIVED = reqa_shares(115200) + reqa_shares(9600) + [
    ("vmr410", "vmr410_script_200_share", "fraction", script_200_share),
    ("e2e", "idle_cpu_tester_and_wineserver_percent", "%",
     sum_of("idle_cpu_tester_percent", "idle_cpu_tester_wineserver_percent")),
    ("e2e", "idle_cpu_minimal_and_wineserver_percent", "%",
     sum_of("idle_cpu_minimal_percent", "idle_cpu_minimal_wineserver_percent")),
    ("e2e", "idle_cpu_tester_above_minimal_percent", "%",
     difference("idle_cpu_tester_percent", "idle_cpu_minimal_percent")),
    # vmr410.exe under Wine beside the native tool, both against the same simulator.
    ("vmr410", "vmr410_wine_reqa_ratio_115200", "x",
     ratio("vmr410_wine_reqa_115200_p50", "vmr410_reqa_115200_p50")),
    ("vmr410", "vmr410_wine_reqa_ratio_9600", "x",
     ratio("vmr410_wine_reqa_9600_p50", "vmr410_reqa_9600_p50")),
    ("vmr410", "vmr410_wine_script_ratio", "x",
     ratio("vmr410_wine_script_per_command", "vmr410_script_per_command")),
    ("vmr410", "vmr410_wine_script_null_ratio", "x",
     ratio("vmr410_wine_script_per_command_null", "vmr410_script_per_command_null")),
    ("vmr410", "vmr410_anticoll_cards_missed", "cards",
     difference("vmr410_anticoll_cards_present", "vmr410_anticoll_cards")),
    ("vmr410", "vmr410_wine_anticoll_cards_missed", "cards",
     difference("vmr410_anticoll_cards_present", "vmr410_wine_anticoll_cards")),
]


def derive(figures):
    lines = []
    for group, name, unit, compute in DERIVED:
        result = compute(figures)
        if result is not None:
            lines.append(f"{group} {name} {result:.3f} {unit}")
    return lines


# --- Targets: (name, test, what the failure says) ---------------------------------------

TARGETS = [
    ("reqa_to_atqa_shown_p50_115200", lambda v: v <= 22,
     "REQA press to ATQA shown p50 {v:.1f} ms is above 22 ms"),
    ("idle_cpu_tester_percent", lambda v: v < 3, "idle CPU {v:.2f} % is not under 3 %"),
    ("flood_message_round_trip_p99", lambda v: v < 100,
     "message round trip p99 {v:.1f} ms is not under 100 ms"),
    ("flood_last_answer_shown", lambda v: v == 1, "the flood's last answer was not shown"),
    ("anticoll_share_of_ceiling", lambda v: v >= 90,
     "the anti-collision rate is {v:.1f} % of its ceiling, not at least 90 %"),
    ("vmr410_anticoll_rate", lambda v: v >= 150, "vmr410 anticoll finds {v:.1f} cards/s, not 150"),
    ("vmr410_dump_1k", lambda v: v < 1000, "vmr410 dump of a 1K card takes {v:.0f} ms, not under 1 s"),
    ("classic_dump_4k_share", lambda v: v <= 1.1,
     "vmr410 dump of a 4K card takes {v:.3f} x the line time of its frames, not at most 1.1"),
    ("classic_keys_share", lambda v: v >= 0.9,
     "vmr410 keys tries {v:.3f} x the keys a second the line allows, not at least 0.9"),
    ("vmr410_check_115200", lambda v: v < 5, "vmr410 check takes {v:.2f} s at 115200, not under 5 s"),
    ("vmr410_check_line_ratio", lambda v: v <= 1.2,
     "vmr410 check takes {v:.2f} x its line time on the paced line, not at most 1.2 x"),
    ("vmr410_check_none_ratio", lambda v: v <= 1.2,
     "vmr410 check takes {v:.2f} x its line time with no pace, not at most 1.2 x"),
    ("vmr410_check_latency_ratio", lambda v: v <= 1.2,
     "vmr410 check takes {v:.2f} x its line time and the latency timer's hold, not at most 1.2 x"),
    ("vmr410_script_200_share", lambda v: v <= 1.1,
     "a 200-command script takes {v:.2f} x its line time and the simulator's latency, not at most 1.1"),
    ("vmr410_anticoll_cards_missed", lambda v: v == 0, "vmr410 anticoll missed {v:.0f} of the cards in the field"),
    ("vmr410_wine_reqa_ratio_115200", lambda v: v <= 1.3,
     "vmr410.exe under Wine takes {v:.2f} x the native REQA round trip (p50), not at most 1.3 x"),
    ("vmr410_wine_script_ratio", lambda v: v <= 1.5,
     "vmr410.exe under Wine takes {v:.2f} x the native time per script command, not at most 1.5 x"),
    ("vmr410_wine_script_null_ratio", lambda v: v <= 1.5,
     "vmr410.exe under Wine takes {v:.2f} x the native time per script command with the "
     "output to /dev/null, not at most 1.5 x"),
    ("vmr410_wine_anticoll_rate", lambda v: v >= 150,
     "vmr410.exe anticoll under Wine finds {v:.1f} cards/s, not 150"),
    ("vmr410_wine_anticoll_cards_missed", lambda v: v == 0,
     "vmr410.exe anticoll under Wine missed {v:.0f} of the cards in the field"),
    ("net_rfc2217_vs_pyserial", lambda v: v <= 1.1,
     "a command over rfc2217:// through ser2net takes {v:.2f} x pyserial's own client, not at most 1.1 x"),
    ("net_rfc2217_vs_pty", lambda v: v <= 1.3,
     "a command over rfc2217:// through ser2net takes {v:.2f} x the same on the pty, not at most 1.3 x"),
    ("link_ratio_line", lambda v: v <= 1.05,
     "vmr410's 200-command script on the simulator's line pace takes {v:.2f} x a raw termios loop per command, "
     "not at most 1.05 x"),
    ("link_ratio_latency", lambda v: v <= 1.05,
     "vmr410's 200-command script behind the latency timer takes {v:.2f} x a raw termios loop per command, "
     "not at most 1.05 x"),
    ("link_ratio_none", lambda v: v <= 2,
     "vmr410's 200-command script with no pace takes {v:.2f} x a raw termios loop per command, not at most 2 x"),
    ("pcsc_read_binary_ratio", lambda v: v <= 1.5,
     "READ BINARY through pcscd takes {v:.2f} x vmr410's MF_READ (p50), not at most 1.5 x"),
    ("pcsc_select_ratio", lambda v: v <= 1.5,
     "SELECT through pcscd takes {v:.2f} x vmr410's EXCHANGE (p50), not at most 1.5 x"),
    ("pcsc_read_1000_errors", lambda v: v == 0, "{v:.0f} of 1000 READ BINARY in a row failed"),
    ("pcsc_read_1000_growth", lambda v: v <= 1.25,
     "1000 READ BINARY: the last 100 take {v:.2f} x the first 100 (p50), not at most 1.25 x"),
    ("pcsc_insertion_p99", lambda v: v < 1000, "a card's insertion is seen after {v:.0f} ms (p99), not under 1 s"),
    ("pcsc_removal_p99", lambda v: v < 1000, "a card's removal is seen after {v:.0f} ms (p99), not under 1 s"),
]


def check(figures):
    failed = []
    for name, test, message in TARGETS:
        v = value(figures, name)
        if v is None:
            failed.append(f"FAIL: no figure {name}")
        elif not test(v):
            failed.append("FAIL: " + message.format(v=v))
    return failed


# --- The summary: (label, the figures shown, joined by " / ") ---------------------------

SUMMARY = [
    ("REQA press to ATQA shown, 115200 baud, p50 / p99",
     ["reqa_to_atqa_shown_p50_115200", "reqa_to_atqa_shown_p99_115200"]),
    ("REQA press to ATQA shown, 9600 baud, p50 / p99",
     ["reqa_to_atqa_shown_p50_9600", "reqa_to_atqa_shown_p99_9600"]),
    ("RESPONSE and DATA written, 115200 baud, p50", ["reqa_response_and_data_set_p50_115200"]),
    ("Anti-collision rate, share of the ceiling", ["anticoll_share_of_ceiling"]),
    ("CPU, connected and idle, 30 s: the tester", ["idle_cpu_tester_percent"]),
    ("the same with wineserver added", ["idle_cpu_tester_and_wineserver_percent"]),
    ("CPU, connected and idle: the minimal loop", ["idle_cpu_minimal_percent"]),
    ("the same with wineserver added", ["idle_cpu_minimal_and_wineserver_percent"]),
    ("Flood at 115200 for 30 s: message round trip p50 / p99",
     ["flood_message_round_trip_p50", "flood_message_round_trip_p99"]),
    ("Flood: general line written, mean", ["flood_general_line_mean"]),
    ("Flood: last answer shown (1 = yes)", ["flood_last_answer_shown"]),
    ("Parser throughput (reader_bench)", ["BM_ParserFeed_throughput"]),
    ("Simulator answer latency p50 / p99", ["sim_answer_latency_p50", "sim_answer_latency_p99"]),
    ("vmr410 REQA round trip, 115200 baud, p50 / p99 / line time",
     ["vmr410_reqa_115200_p50", "vmr410_reqa_115200_p99", "vmr410_reqa_115200_line"]),
    ("vmr410 REQA round trip, 9600 baud, p50 / p99 / line time",
     ["vmr410_reqa_9600_p50", "vmr410_reqa_9600_p99", "vmr410_reqa_9600_line"]),
    ("vmr410 anticoll at 115200, three cards re-entering", ["vmr410_anticoll_rate"]),
    ("the same as a share of the line's limit", ["vmr410_anticoll_fraction"]),
    ("vmr410 dump of a whole 1K card at 115200", ["vmr410_dump_1k"]),
    ("vmr410 check, the whole run at 115200", ["vmr410_check_115200"]),
    ("the run over its line time: paced line / no pace / behind a 16 ms latency timer (with its hold)",
     ["vmr410_check_line_ratio", "vmr410_check_none_ratio", "vmr410_check_latency_ratio"]),
    ("vmr410 dump of a whole 4K card at 115200 / its frames' line time / share",
     ["classic_dump_4k", "classic_dump_4k_line", "classic_dump_4k_share"]),
    ("vmr410 keys, 1000 keys on a 1K card: keys/s / the line's / share",
     ["classic_keys_rate", "classic_keys_line_rate", "classic_keys_share"]),
    ("vmr410 200-command script at 115200 / its line time", ["vmr410_script_200", "vmr410_script_200_line"]),
    ("the same over line time and simulator latency", ["vmr410_script_200_share"]),
    ("vmr410 script of WUPAs at 115200, per command", ["vmr410_script_per_command"]),
    ("vmr410.exe under Wine: REQA round trip, 115200 baud, p50 / p99",
     ["vmr410_wine_reqa_115200_p50", "vmr410_wine_reqa_115200_p99"]),
    ("the p50 over the native tool's", ["vmr410_wine_reqa_ratio_115200"]),
    ("vmr410.exe under Wine: REQA round trip, 9600 baud, p50 / p99",
     ["vmr410_wine_reqa_9600_p50", "vmr410_wine_reqa_9600_p99"]),
    ("vmr410.exe under Wine: script of WUPAs, per command", ["vmr410_wine_script_per_command"]),
    ("the same over the native tool's", ["vmr410_wine_script_ratio"]),
    ("the same with the output to /dev/null: native / Wine",
     ["vmr410_script_per_command_null", "vmr410_wine_script_per_command_null"]),
    ("the Wine figure over the native one", ["vmr410_wine_script_null_ratio"]),
    ("vmr410.exe under Wine: anticoll, three cards re-entering", ["vmr410_wine_anticoll_rate"]),
    ("cards found of those in the field", ["vmr410_wine_anticoll_cards", "vmr410_anticoll_cards_present"]),
    ("vmr410.exe under Wine: dump of a whole 1K card", ["vmr410_wine_dump_1k"]),
    ("PC/SC READ BINARY p50: pcscd and pyscard / vmr410's MF_READ / ratio",
     ["pcsc_read_binary_p50", "vmr410_read_p50", "pcsc_read_binary_ratio"]),
    ("PC/SC SELECT p50: pcscd and pyscard / vmr410's EXCHANGE / ratio",
     ["pcsc_select_p50", "vmr410_exchange_select_p50", "pcsc_select_ratio"]),
    ("PC/SC 1000 READ BINARY: errors / last 100 over first 100", ["pcsc_read_1000_errors", "pcsc_read_1000_growth"]),
    ("PC/SC card insertion seen, p50 / p99", ["pcsc_insertion_p50", "pcsc_insertion_p99"]),
    ("PC/SC card removal seen, p50 / p99", ["pcsc_removal_p50", "pcsc_removal_p99"]),
]


def shown(figures, names):
    values = [value(figures, n) for n in names]
    if all(v is None for v in values):
        return "-"
    unit = next(figures[n][2] for n in names if value(figures, n) is not None)
    return " / ".join("-" if v is None else f"{v:.4g}" for v in values) + " " + unit


def summary(figures, before):
    rows = ["| Figure | Before | Now |", "|---|---|---|"]
    for label, names in SUMMARY:
        rows.append(f"| {label} | {shown(before, names)} | {shown(figures, names)} |")
    return rows


def read_json(path):
    figures = {}
    with open(path) as f:
        groups = json.load(f)
    for group, entries in groups.items():
        for name, entry in entries.items():
            figures[name] = (group, entry["value"], entry["unit"])
    return figures


def write_json(figures, path):
    out = {}
    for name, (group, v, unit) in figures.items():
        out.setdefault(group, {})[name] = {"value": v if isinstance(v, float) else None, "unit": unit}
    with open(path, "w") as f:
        json.dump(out, f, indent=2)


# --- Inputs ------------------------------------------------------------------------------

def google_benchmark(path):
    lines = []
    with open(path) as f:
        benchmarks = json.load(f)["benchmarks"]
    for b in benchmarks:
        name = b["name"].replace("/", "_")
        lines.append(f"{name}_time {b['real_time']:.4g} {b['time_unit']}")
        if "bytes_per_second" in b:
            lines.append(f"{name}_throughput {b['bytes_per_second'] / 2**20:.4g} MiB/s")
    return lines


def stat_cpu_ticks(stat):
    """utime + stime from a /proc/PID/stat line; the name in brackets may hold anything."""
    fields = stat.rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def cpu_seconds(pid):
    """User and system time of a process, in seconds (None when it is gone)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return stat_cpu_ticks(f.read()) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return None


def in_prefix(pid, prefix):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f"WINEPREFIX={prefix}".encode() in f.read().split(b"\0")
    except OSError:
        return False


def wineserver():
    prefix = os.environ.get("WINEPREFIX", "")
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/comm") as f:
                    name = f.read().strip()
            except OSError:
                continue
            if name.startswith("wineserver") and in_prefix(entry, prefix):
                return int(entry)
    return None


def cpu_while(name, command):
    """Runs command (wine PROGRAM ..., which becomes the program's own process); between
    its "idle-begin" and "idle-end" lines samples it and wineserver. Clock ticks are 10 ms:
    over 30 s one tick is 0.033 %."""
    server = wineserver()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)

    def sample():
        return time.monotonic(), cpu_seconds(child.pid), cpu_seconds(server) if server else None

    begin = end = None
    for line in child.stdout:
        word = line.strip()
        if word == "idle-begin":
            begin = sample()
        elif word == "idle-end" and begin:
            end = sample()
        else:
            print(line.rstrip("\n"), flush=True)
    status = child.wait()
    if not begin or not end or begin[1] is None or end[1] is None:
        print(f"FAIL: no idle-begin and idle-end from {' '.join(command)}")
        return 1
    elapsed = end[0] - begin[0]
    print(f"figure {name}_percent {100 * (end[1] - begin[1]) / elapsed:.3f} %")
    if begin[2] is not None and end[2] is not None:
        print(f"figure {name}_wineserver_percent {100 * (end[2] - begin[2]) / elapsed:.3f} %")
    return status


# --- A check run against its line --------------------------------------------------------

def check_run_ratio(report, transcript_lines, hold_ms=None):
    """The run's seconds over what its frames take on the line. Behind a latency timer each
    answer is held HOLD ms from its first byte (a longer one goes on at the rate)."""
    if hold_ms is None:
        return report["seconds"] * 1000 / report["line_ms_total"]
    byte_ms = 10000 / report["baud"]
    floor = 0
    for line in transcript_lines:
        frame = re.match(r"\s*[0-9.]+ ([<>])  ((?:[0-9A-F]{2} ?)+)", line)
        if not frame:
            continue
        n = len(frame.group(2).split())
        floor += n * byte_ms if frame.group(1) == ">" else max(n * byte_ms, byte_ms + hold_ms)
    return report["seconds"] * 1000 / floor


def main(argv):
    if len(argv) >= 2 and argv[0] == "google-benchmark":
        print("\n".join(google_benchmark(argv[1])))
        return 0
    if len(argv) >= 4 and argv[0] == "cpu-while" and argv[2] == "--":
        return cpu_while(argv[1], argv[3:])
    if len(argv) == 2 and argv[0] == "derive":
        print("\n".join(derive(read_figures(argv[1]))))
        return 0
    if len(argv) == 2 and argv[0] == "check":
        failed = check(read_figures(argv[1]))
        print("\n".join(failed)) if failed else None
        return 1 if failed else 0
    if len(argv) == 3 and argv[0] == "json":
        write_json(read_figures(argv[1]), argv[2])
        return 0
    if len(argv) in (2, 3) and argv[0] == "summary":
        before = read_json(argv[2]) if len(argv) == 3 else {}
        print("\n".join(summary(read_figures(argv[1]), before)))
        return 0
    if len(argv) in (3, 4) and argv[0] == "check-run":
        with open(argv[1]) as report, open(argv[2]) as transcript:
            hold = float(argv[3]) if len(argv) == 4 else None
            print(f"{check_run_ratio(json.load(report), transcript.readlines(), hold):.3f}")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
