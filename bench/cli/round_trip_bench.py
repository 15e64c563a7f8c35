#!/usr/bin/env python3
"""The waiting link's round trips under each pace of the simulator, beside a raw loop's.

For each pace (line: every byte at the rate; none: each answer whole at once; latency: an
adapter's latency timer), on a fresh simulator at 115200 baud: the 200-command script
(WUPA, SELECT, HLTA over and over) run by vmr410, per command (a run of 200 less a run of
one, over 199, so that the program's start and end are left out), and bench/raw_loop
sending the same frames and waiting for each answer; the two taken turn about, five times
each, medians kept. One figure a line, "NAME VALUE UNIT":
    link_per_command_PACE   vmr410's time per command
    raw_per_command_PACE    the raw loop's
    link_ratio_PACE         the first over the second (targets: 1.05 on the line and the
                            latency pace, 2 with none; bench/figures.py checks them)
Usage: bench/cli/round_trip_bench.py [NATIVE_BUILD]   (default build/native)
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "native")
PACES = ["line", "none", "latency"]
TURNS = 5
COMMANDS = 200


def start_sim(pace):
    sim = subprocess.Popen([os.path.join(BUILD, "vmr410sim"), "--pace", pace], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    pty = sim.stdout.readline().strip()
    if not pty:
        sim.kill()
        raise SystemExit(f"round_trip_bench: the simulator did not start with --pace {pace}")
    return sim, pty


def timed(args):
    began = time.perf_counter()
    result = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    took = (time.perf_counter() - began) * 1000
    if result.returncode != 0:
        raise SystemExit(f"round_trip_bench: {' '.join(args)} exited {result.returncode}: {result.stderr}")
    return took


def raw_per_command(pty):
    out = subprocess.run([os.path.join(BUILD, "bench", "raw_loop"), pty, "115200", str(COMMANDS)],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"round_trip_bench: raw_loop failed: {out.stderr}")
    return float(out.stdout.split()[1])


def main():
    with tempfile.TemporaryDirectory() as work:
        many, one = os.path.join(work, "many"), os.path.join(work, "one")
        with open(many, "w") as f:
            f.write("".join(["wupa\n", "select\n", "hlta\n"][i % 3] for i in range(COMMANDS)))
        with open(one, "w") as f:
            f.write("wupa\n")
        tool = os.path.join(BUILD, "vmr410")
        for pace in PACES:
            sim, pty = start_sim(pace)
            try:
                links, raws = [], []
                for _ in range(TURNS):
                    raws.append(raw_per_command(pty))
                    whole = timed([tool, "-p", pty, "-b", "115200", "script", many])
                    alone = timed([tool, "-p", pty, "-b", "115200", "script", one])
                    links.append((whole - alone) / (COMMANDS - 1))
            finally:
                sim.terminate()
                sim.wait()
            link, raw = statistics.median(links), statistics.median(raws)
            print(f"link_per_command_{pace} {link:.4f} ms")
            print(f"raw_per_command_{pace} {raw:.4f} ms")
            print(f"link_ratio_{pace} {link / raw:.3f} x")


if __name__ == "__main__":
    main()
