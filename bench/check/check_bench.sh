#!/bin/bash
# The module check's figure against the native simulator on its pty, one a line
# ("NAME VALUE UNIT"):
#   vmr410_check_115200   the whole `vmr410 check` run at 115200 baud, start to exit
#                         (median of 3, each on a fresh simulator)
#   vmr410_check_all_rates  the same with --all-rates (one run)
# Exits 1 when the run at 115200 takes 5 s or more, or a check fails.
# Usage: bench/check/check_bench.sh [NATIVE_BUILD]   (default build/native)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
work=$(mktemp -d "${TMPDIR:-/tmp}/vmr410-check-bench.XXXXXX")
sim_pid=""
stop_sim() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; sim_pid=""; fi
}
trap 'stop_sim; rm -rf "$work"' EXIT

start_sim() {  # sets $pty
    stop_sim
    "$build/vmr410sim" </dev/null >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    for _ in $(seq 250); do
        pty=$(head -n 1 "$work/sim.out" 2>/dev/null)
        [ -n "$pty" ] && return 0
        sleep 0.02
    done
    echo "check_bench: the simulator did not start: $(cat "$work/sim.err")" >&2
    return 1
}
# timed ARGS...: runs vmr410 check on a fresh simulator; its seconds, start to exit, in $t.
# (Not in a subshell: the simulator it starts must be the one stop_sim stops.)
timed() {
    start_sim || return 1
    local start end
    start=$(date +%s.%N)
    "$build/vmr410" -p "$pty" -b 115200 check "$@" >"$work/check.out" || {
        cat "$work/check.out" >&2
        return 1
    }
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')
}

missed=0
runs=()
for _ in 1 2 3; do
    timed || { missed=1; break; }
    runs+=("$t")
done
if [ ${#runs[@]} = 3 ]; then
    median=$(printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p)
    echo "vmr410_check_115200 $median s"
    awk -v t="$median" 'BEGIN {exit !(t >= 5)}' && missed=1
fi
timed --all-rates && echo "vmr410_check_all_rates $t s" || missed=1
exit $missed
