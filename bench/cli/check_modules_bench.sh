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
# With --ser2net the modules are behind one ser2net on 127.0.0.1 (a private YAML, the ports
# chosen here, telnet(rfc2217),tcp(nodelay), chardelay off), reached as rfc2217://, and the
# figures are named vmr410_check_ser2net_* instead.
# Usage: bench/cli/check_modules_bench.sh [NATIVE_BUILD] [--ser2net]   (default build/native)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
ser2net=${2:-}
name=vmr410_check_modules
[ "$ser2net" = --ser2net ] && name=vmr410_check_ser2net
work=$(mktemp -d "${TMPDIR:-/tmp}/vmr410-modules-bench.XXXXXX")
# The check's block journal goes with the run, not into the user's state.
export XDG_STATE_HOME="$work/state"
pids=()
stop_sims() {
    [ -f "$work/ser2net.pid" ] && kill "$(cat "$work/ser2net.pid")" 2>/dev/null
    rm -f "$work/ser2net.pid"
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
    [ "$ser2net" = --ser2net ] && behind_ser2net
    return 0
}

# The ptys in ports behind one ser2net, each on a free TCP port of 127.0.0.1; ports then
# names those.
behind_ser2net() {
    local ptys=() tcp i=0
    for word in "${ports[@]}"; do [ "$word" = -p ] || ptys+=("$word"); done
    read -r -a tcp < <(python3 -c 'import socket,sys
s=[socket.socket() for _ in range(int(sys.argv[1]))]
for x in s: x.bind(("127.0.0.1",0))
print(" ".join(str(x.getsockname()[1]) for x in s))' "${#ptys[@]}")
    : >"$work/ser2net.yaml"
    ports=()
    for pty in "${ptys[@]}"; do
        cat >>"$work/ser2net.yaml" <<YAML
connection: &module$i
  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1,${tcp[$i]}
  connector: serialdev,$pty,115200n81,local
  options:
    chardelay: false
YAML
        ports+=(-p "rfc2217://127.0.0.1:${tcp[$i]}")
        i=$((i + 1))
    done
    ser2net -n -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 250); do
        python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.2).close()' \
            "${tcp[$((i - 1))]}" 2>/dev/null && return 0
        sleep 0.02
    done
    echo "check_modules_bench: ser2net did not listen: $(cat "$work/ser2net.out")" >&2
    return 1
}

status=0
# One check of N modules on fresh simulators, in this shell (the simulators' pids stay known
# to the trap): "SECONDS USER SYSTEM MAX_RSS_KB" appended to $work/times.
run_check() {
    start_sims "$1" || { status=1; return 1; }
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
        "$build/vmr410" -b 115200 check "${ports[@]}" >"$work/check.out" 2>"$work/check.err"
    local rc=$?
    if [ $rc -ne 0 ]; then
        echo "check_modules_bench: $1 modules: exit $rc" >&2; tail -n "$1" "$work/check.out" >&2; status=1
    fi
    tail -n 1 "$work/time" >>"$work/times"
    stop_sims
}

median_seconds() {  # N: the median of 3 runs
    : >"$work/times"
    for _ in 1 2 3; do run_check "$1"; done
    cut -d' ' -f1 "$work/times" | sort -n | sed -n 2p
}

# Behind ser2net only when the tool reaches a module there at all: no figures otherwise.
if [ "$ser2net" = --ser2net ]; then
    start_sims 1 || exit 1
    if ! "$build/vmr410" -b 115200 -p "${ports[1]}" reqa >"$work/probe.out" 2>&1; then
        echo "check_modules_bench: no module reached through ser2net: $(cat "$work/probe.out")" >&2
        exit 1
    fi
    stop_sims
fi
median_seconds 1 >"$work/median1"
median_seconds 8 >"$work/median8"
echo "${name}_1 $(cat "$work/median1") s"
echo "${name}_8 $(cat "$work/median8") s"
: >"$work/times"
run_check 32
read -r seconds user system rss <"$work/times"
echo "${name}_32 $seconds s"
echo "${name}_32_cpu $(awk -v u="$user" -v s="$system" 'BEGIN {printf "%.2f", u + s}') s"
echo "${name}_32_rss $(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}') MB"
exit $status
