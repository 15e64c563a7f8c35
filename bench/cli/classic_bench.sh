#!/bin/bash
# The MIFARE Classic commands' figures against the simulator at 115200 baud, one figure a
# line ("NAME VALUE UNIT"):
#   classic_dump_4k             dump of a whole 4K card (40 sectors, 256 blocks), the tool's own time
#   classic_dump_4k_line        the sum of the line times of every frame of that dump, both ways
#   classic_dump_4k_share       the first over the second (target: at most 1.1)
#   classic_keys_rate           keys tried a second by `keys` with a list of 1000 on a 1K card
#                               whose every sector opens with the list's last key
#   classic_keys_line_rate      what the line allows: one try is MF_AUTH and its refusal, then
#                               REQA and SELECT to wake the card, with their answers
#   classic_keys_share          the first over the second (target: at least 0.9)
# The line times come from the simulator's trace: every frame's bytes, 10 bits each.
# Usage: classic_bench.sh BUILD_DIR
set -uo pipefail
build=${1:?usage: classic_bench.sh BUILD_DIR}
work=$(mktemp -d)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

start_sim() {  # DECK TRACE
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    : >"$work/sim.out"
    "$build/vmr410sim" --deck "$1" --trace "$2" </dev/null >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 50); do
        pty=$(head -1 "$work/sim.out")
        [ -n "$pty" ] && return 0
        sleep 0.1
    done
    echo "the simulator did not start" >&2
    return 1
}

# The line time of every frame in a trace, in ms.
trace_line_ms() {
    python3 - "$1" <<'PY'
import sys
count = 0
for line in open(sys.argv[1]):
    for way in (" PC->RD ", " RD->PC "):
        if way in line:
            count += len(line.split(way, 1)[1].split("  ")[0].split())
print(f"{count * 10 / 115200 * 1000:.1f}")
PY
}
json_field() { python3 -c 'import json, sys; print(json.loads(open(sys.argv[1]).readlines()[-1])[sys.argv[2]])' "$1" "$2"; }

echo '{"cards": [{"type": "A", "uid": "11 22 33 44", "sak": "18", "mifare": {"key_a": "FF FF FF FF FF FF"}}]}' >"$work/4k.json"
start_sim "$work/4k.json" "$work/4k.trace" || exit 1
"$build/vmr410" -p "$pty" -b 115200 --json dump --key FFFFFFFFFFFF >"$work/dump.json" || exit 1
sleep 0.2  # the trace's last lines
dump_ms=$(json_field "$work/dump.json" ms)
line_ms=$(trace_line_ms "$work/4k.trace")
echo "classic_dump_4k $dump_ms ms"
echo "classic_dump_4k_line $line_ms ms"
echo "classic_dump_4k_share $(awk -v a="$dump_ms" -v b="$line_ms" 'BEGIN {printf "%.3f", a / b}') fraction"

python3 -c "
for i in range(999): print('%012X' % (0x500000000000 + i))
print('A0A1A2A3A4A5')" >"$work/keys.txt"
echo '{"cards": [{"type": "A", "uid": "11 22 33 44", "sak": "08", "mifare": {"key_a": "A0 A1 A2 A3 A4 A5"}}]}' >"$work/1k.json"
start_sim "$work/1k.json" "$work/1k.trace" || exit 1
"$build/vmr410" -p "$pty" -b 115200 --json keys --keys "$work/keys.txt" >"$work/keys.json" || exit 1
tried=$(json_field "$work/keys.json" tried)
keys_ms=$(json_field "$work/keys.json" ms)
# A refused try: MF_AUTH (16 bytes) and its answer (4), REQA (4) and ATQA (6), SELECT (4)
# and its answer (10).
try_bytes=44
rate=$(awk -v n="$tried" -v ms="$keys_ms" 'BEGIN {printf "%.1f", n / ms * 1000}')
limit=$(awk -v b="$try_bytes" 'BEGIN {printf "%.1f", 115200 / 10 / b}')
echo "classic_keys_tried $tried keys"
echo "classic_keys_rate $rate keys/s"
echo "classic_keys_line_rate $limit keys/s"
echo "classic_keys_share $(awk -v r="$rate" -v l="$limit" 'BEGIN {printf "%.3f", r / l}') fraction"
