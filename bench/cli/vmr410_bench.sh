#!/bin/bash
# The command-line tool's figures against the native simulator on its pty, one a line
# ("NAME VALUE UNIT"):
#   vmr410_reqa_{115200,9600}_{p50,p99}  REQA round trip (write to the answer's last byte)
#   vmr410_reqa_{115200,9600}_line       the line time of REQA and its answer (10 bytes)
#   vmr410_script_200                    a 200-command script at 115200 (WUPA, SELECT, HLTA
#                                        over and over), start to exit
#   vmr410_script_200_line               the line time of its commands and their answers
#   vmr410_anticoll_rate                 cards found a second at 115200, three cards re-entering
#                                        every 10 ms
#   vmr410_anticoll_line_limit           what the line alone allows (REQA, SELECT, HLTA: 32 bytes)
#   vmr410_anticoll_fraction             the rate as a share of that limit
#   vmr410_dump_1k                       a whole MIFARE Classic 1K card at 115200
#   vmr410_check_115200                  the whole `vmr410 check` at 115200, start to exit,
#                                        on a fresh simulator (median of 3)
# The targets (at least 150 cards/s, a dump under 1 s, the check under 5 s) are checked by
# bench/figures.py; a check that fails makes the script exit 1.
# Usage: bench/cli/vmr410_bench.sh [NATIVE_BUILD]   (default build/native)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
work=$(mktemp -d "${TMPDIR:-/tmp}/vmr410-bench.XXXXXX")
sim_pid=""
stop_sim() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; sim_pid=""; fi
}
trap 'stop_sim; rm -rf "$work"' EXIT

start_sim() {  # options...; sets $pty
    stop_sim
    "$build/vmr410sim" "$@" </dev/null >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    for _ in $(seq 250); do
        pty=$(head -n 1 "$work/sim.out" 2>/dev/null)
        [ -n "$pty" ] && return 0
        sleep 0.02
    done
    echo "vmr410_bench: the simulator did not start: $(cat "$work/sim.err")" >&2
    return 1
}
start_sim || exit 1
for baud in 115200 9600; do
    # 500 REQA in one run; each JSON line carries its round trip.
    yes reqa | head -n 500 >"$work/reqa.txt"
    "$build/vmr410" -p "$pty" -b "$baud" --json script "$work/reqa.txt" >"$work/reqa.json"
    python3 - "$work/reqa.json" "$baud" <<'PY'
import json, sys
ms = sorted(json.loads(l)["ms"] for l in open(sys.argv[1]) if '"command":"REQA"' in l)
baud = int(sys.argv[2])
pick = lambda q: ms[min(len(ms) - 1, int(q * len(ms)))]
print(f"vmr410_reqa_{baud}_p50 {pick(0.50):.3f} ms")
print(f"vmr410_reqa_{baud}_p99 {pick(0.99):.3f} ms")
print(f"vmr410_reqa_{baud}_line {10 * 10 * 1000 / baud:.3f} ms")
PY
done

# 200 commands a card takes in turn, one run from start to exit, beside their line time.
python3 -c '
cycle = ["wupa", "select", "hlta"]
print("\n".join(cycle[i % 3] for i in range(200)))' >"$work/script200.txt"
start=$(date +%s.%N)
"$build/vmr410" -p "$pty" -b 115200 --json script "$work/script200.txt" >"$work/script200.json"
end=$(date +%s.%N)
python3 - "$work/script200.json" "$start" "$end" <<'PY'
import json, sys
objects = [json.loads(l) for l in open(sys.argv[1]) if l.startswith('{"command"')]
size = lambda hex_text: len(hex_text.split())
line_bytes = sum(size(o["sent"]) + (size(o["data"]) + 4 if "status" in o else 0) for o in objects)
print(f"vmr410_script_200 {(float(sys.argv[3]) - float(sys.argv[2])) * 1000:.1f} ms")
print(f"vmr410_script_200_line {line_bytes * 10 * 1000 / 115200:.1f} ms")
PY

# Every card re-enters the field every 10 ms: a little more than the line needs for the
# three of them (3 x 32 bytes), so each is back soon after it was halted.
python3 -c '
for i in range(1, 500):
    for card in (1, 2, 3):
        print(f"{i * 0.010:.3f} reenter {card}")' >"$work/reenter.txt"
start_sim --script "$work/reenter.txt" || exit 1
sleep 0.2
"$build/vmr410" -p "$pty" -b 115200 --json anticoll --seconds 3 >"$work/anticoll.json"
rate=$(python3 -c 'import json, sys; print(json.loads(open(sys.argv[1]).readlines()[-1])["rate"])' "$work/anticoll.json")
limit=$(awk 'BEGIN {printf "%.1f", 115200 / (32 * 10)}')
echo "vmr410_anticoll_rate $rate cards/s"
echo "vmr410_anticoll_line_limit $limit cards/s"
echo "vmr410_anticoll_fraction $(awk -v r="$rate" -v l="$limit" 'BEGIN {printf "%.2f", r / l}') fraction"

start_sim || exit 1
"$build/vmr410" -p "$pty" -b 115200 --json dump >"$work/dump.json"
dump=$(python3 -c 'import json, sys; print(json.loads(open(sys.argv[1]).readlines()[-1])["ms"])' "$work/dump.json")
echo "vmr410_dump_1k $dump ms"

missed=0
for _ in 1 2 3; do
    start_sim || exit 1
    start=$(date +%s.%N)
    "$build/vmr410" -p "$pty" -b 115200 check >"$work/check.out" || { cat "$work/check.out" >&2; missed=1; }
    awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {printf "%.3f\n", b - a}' >>"$work/check.times"
done
echo "vmr410_check_115200 $(sort -n "$work/check.times" | sed -n 2p) s"
exit $missed
