#!/bin/bash
# The command-line tool's figures against the native simulator on its pty, one a line
# ("NAME VALUE UNIT"):
#   vmr410_reqa_{115200,9600}_{p50,p99}  REQA round trip (write to the answer's last byte)
#   vmr410_reqa_{115200,9600}_line       the line time of REQA and its answer (10 bytes)
#   vmr410_script_200                    a 200-command script at 115200 (WUPA, SELECT, HLTA
#                                        over and over), start to exit
#   vmr410_script_200_line               the line time of its commands and their answers
#   vmr410_script_per_command            a script of WUPAs at 115200, per command: a run of 201
#                                        less a run of one, over 200, so that the program's
#                                        start and end are left out (median of 3), output
#                                        to a file; vmr410_script_per_command_null the same
#                                        to /dev/null
#   vmr410_anticoll_rate                 cards found a second at 115200, three cards re-entering
#                                        every 10 ms
#   vmr410_anticoll_cards                how many of them anticoll found (of
#                                        vmr410_anticoll_cards_present)
#   vmr410_anticoll_line_limit           what the line alone allows (REQA, SELECT, HLTA: 32 bytes)
#   vmr410_anticoll_fraction             the rate as a share of that limit
#   vmr410_dump_1k                       a whole MIFARE Classic 1K card at 115200
#   vmr410_check_115200                  the whole `vmr410 check` at 115200, start to exit,
#                                        on a fresh simulator (median of 3)
#   vmr410_check_{line,none,latency}_ratio  the check's run (its JSON's seconds) over its
#                                        line time (line_ms_total) with the simulator's
#                                        --pace line, none and latency; behind the latency
#                                        timer over the line time and the timer's 16 ms hold
#                                        of each answer (median of 3)
# With VMR410_EXE, vmr410.exe under Wine against the same simulator, each run right after the
# native one: the same figures named vmr410_wine_* (REQA, script, anticoll, dump). The
# simulator's pty is then also COM1 of the Wine prefix ($VMR410_PORTS/com1), so the caller
# has sourced scripts/wine-env (scripts/bench has).
# The targets (at least 150 cards/s, every card found, a dump under 1 s, the check under 5 s;
# under Wine the ratios to the native figures) are checked by bench/figures.py; a check that
# fails makes the script exit 1.
# Usage: bench/cli/vmr410_bench.sh [NATIVE_BUILD [VMR410_EXE]]   (default build/native)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
exe=${2:-}
if [ -n "$exe" ] && [ -z "${VMR410_PORTS:-}" ]; then
    echo "vmr410_bench: $exe runs under Wine: source scripts/wine-env first" >&2
    exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vmr410-bench.XXXXXX")
sim_pid=""
stop_sim() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; sim_pid=""; fi
}
trap 'stop_sim_and_link; rm -rf "$work"' EXIT

start_sim() {  # options...; sets $pty
    stop_sim
    local link=()
    [ -n "$exe" ] && link=(--link "$VMR410_PORTS/com1")
    "$build/vmr410sim" "${link[@]}" "$@" </dev/null >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    for _ in $(seq 250); do
        pty=$(head -n 1 "$work/sim.out" 2>/dev/null)
        [ -n "$pty" ] && { [ -z "$exe" ] || [ -L "$VMR410_PORTS/com1" ]; } && return 0
        sleep 0.02
    done
    echo "vmr410_bench: the simulator did not start: $(cat "$work/sim.err")" >&2
    return 1
}
stop_sim_and_link() {
    stop_sim
    [ -n "$exe" ] && rm -f "$VMR410_PORTS/com1"
}
# wine_tool ARGS...: vmr410.exe on COM1 (file arguments already in Windows form).
wine_tool() { wine "$exe" -p COM1 "$@" </dev/null; }
winpath() { winepath -w "$1" 2>/dev/null; }

# The round trips of one --json script run, as NAME_{p50,p99}.
reqa_figures() {  # JSON NAME
    python3 - "$1" "$2" <<'PY'
import json, sys
ms = sorted(json.loads(l)["ms"] for l in open(sys.argv[1]) if '"command":"REQA"' in l)
pick = lambda q: ms[min(len(ms) - 1, int(q * len(ms)))]
print(f"{sys.argv[2]}_p50 {pick(0.50):.3f} ms")
print(f"{sys.argv[2]}_p99 {pick(0.99):.3f} ms")
PY
}

# Real cards answer every second REQA (an answered card is READY and takes the next as
# unexpected); a lax module answers each one, so every round trip carries an ATQA.
start_sim --module lax || exit 1
yes reqa | head -n 500 >"$work/reqa.txt"
for baud in 115200 9600; do
    # 500 REQA in one run; each JSON line carries its round trip.
    "$build/vmr410" -p "$pty" -b "$baud" --json script "$work/reqa.txt" >"$work/reqa.json"
    reqa_figures "$work/reqa.json" "vmr410_reqa_$baud"
    echo "vmr410_reqa_${baud}_line $(awk -v b="$baud" 'BEGIN {printf "%.3f", 10 * 10 * 1000 / b}') ms"
    if [ -n "$exe" ]; then
        wine_tool -b "$baud" --json script "$(winpath "$work/reqa.txt")" >"$work/wine-reqa.json"
        reqa_figures "$work/wine-reqa.json" "vmr410_wine_reqa_$baud"
    fi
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
# A script's time per command with the program's start and end taken off: a run of 201
# WUPAs less a run of one, over 200. Median of 3, the two tools in turn; output to a file,
# and (the _null figures) to /dev/null, a character device as a console is.
yes wupa | head -n 201 >"$work/wupa201.txt"
echo wupa >"$work/wupa1.txt"
seconds() {  # OUT COMMAND...: its wall time, its output to OUT
    local out=$1 start
    shift
    start=$(date +%s.%N)
    "$@" >"$out" || echo "vmr410_bench: $* failed" >&2
    awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {printf "%.6f\n", b - a}'
}
per_command() {  # OUT TIMES SCRIPT201 SCRIPT1 COMMAND...: a line more in TIMES
    local out=$1 times=$2 long_script=$3 short_script=$4 long short
    shift 4
    long=$(seconds "$out" "$@" script "$long_script")
    short=$(seconds "$out" "$@" script "$short_script")
    awk -v l="$long" -v s="$short" 'BEGIN {printf "%.4f\n", (l - s) * 1000 / 200}' >>"$times"
}
median() { sort -n "$1" | sed -n 2p; }
for kind in file null; do
    out="$work/script.out"
    [ "$kind" = null ] && out=/dev/null
    : >"$work/native.$kind"
    : >"$work/wine.$kind"
    for _ in 1 2 3; do
        per_command "$out" "$work/native.$kind" "$work/wupa201.txt" "$work/wupa1.txt" \
            "$build/vmr410" -p "$pty" -b 115200
        [ -n "$exe" ] && per_command "$out" "$work/wine.$kind" "$(winpath "$work/wupa201.txt")" \
            "$(winpath "$work/wupa1.txt")" wine_tool -b 115200
    done
done
echo "vmr410_script_per_command $(median "$work/native.file") ms"
echo "vmr410_script_per_command_null $(median "$work/native.null") ms"
if [ -n "$exe" ]; then
    echo "vmr410_wine_script_per_command $(median "$work/wine.file") ms"
    echo "vmr410_wine_script_per_command_null $(median "$work/wine.null") ms"
fi

# Every card re-enters the field every 10 ms: a little more than the line needs for the
# three of them (3 x 32 bytes), so each is back soon after it was halted.
python3 -c '
for i in range(1, 500):
    for card in (1, 2, 3):
        print(f"{i * 0.010:.3f} reenter {card}")' >"$work/reenter.txt"
# anticoll_figures JSON PREFIX: the rate and the cards found, from the summary line.
anticoll_figures() {
    python3 - "$1" "$2" <<'PY'
import json, sys
last = json.loads(open(sys.argv[1]).readlines()[-1])
print(f"{sys.argv[2]}_rate {last['rate']} cards/s")
print(f"{sys.argv[2]}_cards {last['cards']} cards")
PY
}
echo "vmr410_anticoll_cards_present 3 cards"
start_sim --script "$work/reenter.txt" || exit 1
sleep 0.2
"$build/vmr410" -p "$pty" -b 115200 --json anticoll --seconds 3 >"$work/anticoll.json"
anticoll_figures "$work/anticoll.json" vmr410_anticoll
rate=$(python3 -c 'import json, sys; print(json.loads(open(sys.argv[1]).readlines()[-1])["rate"])' "$work/anticoll.json")
limit=$(awk 'BEGIN {printf "%.1f", 115200 / (32 * 10)}')
echo "vmr410_anticoll_line_limit $limit cards/s"
echo "vmr410_anticoll_fraction $(awk -v r="$rate" -v l="$limit" 'BEGIN {printf "%.2f", r / l}') fraction"
if [ -n "$exe" ]; then
    # A fresh field and timeline: the program's start (some 50 ms) falls in the settling time.
    start_sim --script "$work/reenter.txt" || exit 1
    sleep 0.2
    wine_tool -b 115200 --json anticoll --seconds 3 >"$work/wine-anticoll.json"
    anticoll_figures "$work/wine-anticoll.json" vmr410_wine_anticoll
fi

dump_ms() { python3 -c 'import json, sys; print(json.loads(open(sys.argv[1]).readlines()[-1])["ms"])' "$1"; }
start_sim || exit 1
"$build/vmr410" -p "$pty" -b 115200 --json dump >"$work/dump.json"
echo "vmr410_dump_1k $(dump_ms "$work/dump.json") ms"
if [ -n "$exe" ]; then
    start_sim || exit 1
    wine_tool -b 115200 --json dump >"$work/wine-dump.json"
    echo "vmr410_wine_dump_1k $(dump_ms "$work/wine-dump.json") ms"
fi

missed=0
for _ in 1 2 3; do
    start_sim || exit 1
    start=$(date +%s.%N)
    "$build/vmr410" -p "$pty" -b 115200 check >"$work/check.out" || { cat "$work/check.out" >&2; missed=1; }
    awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {printf "%.3f\n", b - a}' >>"$work/check.times"
done
echo "vmr410_check_115200 $(sort -n "$work/check.times" | sed -n 2p) s"
for pace in line none latency; do
    hold=()
    [ "$pace" = latency ] && hold=(16)
    : >"$work/check-$pace.ratios"
    for _ in 1 2 3; do
        start_sim --pace "$pace" || exit 1
        "$build/vmr410" -p "$pty" -b 115200 --log "$work/check.log" check --json "$work/check.json" \
            >"$work/check.out" || { cat "$work/check.out" >&2; missed=1; }
        python3 "$root/bench/figures.py" check-run "$work/check.json" "$work/check.log" "${hold[@]}" \
            >>"$work/check-$pace.ratios"
    done
    echo "vmr410_check_${pace}_ratio $(sort -n "$work/check-$pace.ratios" | sed -n 2p) x"
done
exit $missed
