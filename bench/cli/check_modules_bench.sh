#!/bin/bash
# Many modules in one `vmr410 check`, each a simulator on its own pty, one a line
# ("NAME VALUE UNIT"):
#   vmr410_check_modules_1    one module checked with -p after check, start to exit (median of 3)
#   vmr410_check_modules_8    eight modules in one check, start to exit (median of 3)
#   vmr410_check_modules_32   thirty-two modules in one check, start to exit
#   vmr410_check_modules_32_cpu   its CPU time, user and system (GNU time)
#   vmr410_check_modules_32_rss   its largest resident set (GNU time)
# Every run has fresh simulators: a check leaves the cards halted, and the next run's checks
# that need idle cards would skip. bench/figures.py derives vmr410_check_modules_8_ratio (the
# eight beside the one; the target is at most 1.5 x).
# Usage: bench/cli/check_modules_bench.sh [NATIVE_BUILD]   (default build/native)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
work=$(mktemp -d "${TMPDIR:-/tmp}/vmr410-modules-bench.XXXXXX")
pids=()
stop_sims() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    pids=()
}
trap 'stop_sims; rm -rf "$work"' EXIT

start_sims() {  # N; sets ports (the -p words)
    stop_sims
    ports=()
    local i pty
    for i in $(seq "$1"); do
        "$build/vmr410sim" </dev/null >"$work/sim$i.out" 2>"$work/sim$i.err" &
        pids+=($!)
    done
    for i in $(seq "$1"); do
        pty=""
        for _ in $(seq 250); do
            pty=$(head -n 1 "$work/sim$i.out" 2>/dev/null)
            [ -n "$pty" ] && break
            sleep 0.02
        done
        [ -n "$pty" ] || { echo "check_modules_bench: simulator $i did not start: $(cat "$work/sim$i.err")" >&2; return 1; }
        ports+=(-p "$pty")
    done
}

status=0
# One check of N modules on fresh simulators: "SECONDS USER SYSTEM MAX_RSS_KB" to stdout.
run_check() {
    start_sims "$1" || return 1
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
        "$build/vmr410" -b 115200 check "${ports[@]}" >"$work/check.out" 2>"$work/check.err"
    local rc=$?
    if [ $rc -ne 0 ]; then
        echo "check_modules_bench: $1 modules: exit $rc" >&2; tail -n "$1" "$work/check.out" >&2; status=1
    fi
    tail -n 1 "$work/time"
}

median_seconds() {  # N: the median of 3 runs
    for _ in 1 2 3; do run_check "$1" | cut -d' ' -f1; done | sort -n | sed -n 2p
}

echo "vmr410_check_modules_1 $(median_seconds 1) s"
echo "vmr410_check_modules_8 $(median_seconds 8) s"
read -r seconds user system rss < <(run_check 32)
echo "vmr410_check_modules_32 $seconds s"
echo "vmr410_check_modules_32_cpu $(awk -v u="$user" -v s="$system" 'BEGIN {printf "%.2f", u + s}') s"
echo "vmr410_check_modules_32_rss $(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}') MB"
exit $status
