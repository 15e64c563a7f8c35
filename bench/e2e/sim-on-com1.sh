# Sourced by scripts/soak and scripts/bench: the builds they run, a Wine set-up of their
# own, and the simulator on COM1 (scripts/lib/peers.sh) with a control file and a log in a
# run folder.
# The builds are build/native and build/win32 (made with scripts/build when missing);
# VMR410_NATIVE_BUILD and VMR410_WIN32_BUILD name others.

e2e_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
native_build="${VMR410_NATIVE_BUILD:-$e2e_root/build/native}"
win32_build="${VMR410_WIN32_BUILD:-$e2e_root/build/win32}"
sim="$native_build/vmr410sim"
e2e_exe="$win32_build/vmr410_e2e_bench.exe"
peers_sim="$sim"
. "$e2e_root/scripts/lib/peers.sh"

e2e_setup() {
    if [ ! -x "$sim" ] || [ ! -f "$e2e_exe" ]; then
        if [ -z "${VMR410_NATIVE_BUILD:-}${VMR410_WIN32_BUILD:-}" ]; then
            "$e2e_root/scripts/build" native win32 || return 1
        fi
    fi
    if [ ! -x "$sim" ] || [ ! -f "$e2e_exe" ]; then
        echo "missing $sim or $e2e_exe" >&2
        return 1
    fi
    # A display and a Wine server of our own unless the caller has set them up.
    if [ -z "${WINEPREFIX:-}" ]; then export VMR410_XVFB="${VMR410_XVFB:-1}"; fi
    peers_wine shared || return 1
    e2e_run=$(mktemp -d "${TMPDIR:-/tmp}/vmr410-bench.XXXXXX")
    e2e_control_win=$(winepath -w "$e2e_run/control" 2>/dev/null)
    e2e_log_win=$(winepath -w "$e2e_run/sim.err" 2>/dev/null)
}

e2e_cleanup() {
    peers_stop
    [ -n "${e2e_run:-}" ] && rm -rf "$e2e_run"
}

# sim_start [OPTIONS...]: the simulator on COM1, a fresh control file and log.
sim_start() {
    peers_sim_stop TERM
    rm -f "$e2e_run/control" "$e2e_run/sim.out" "$e2e_run/sim.err"
    : >"$e2e_run/control"
    peers_sim_start 1 "$e2e_run/sim.out" "$e2e_run/sim.err" --control "$e2e_run/control" "$@" && return 0
    echo "the simulator did not start: $(cat "$e2e_run/sim.err")" >&2
    return 1
}

sim_stop() { peers_sim_stop TERM; }

# The deck as the simulator lists it, "N:A:UID,N:B:PUPI,...", for the program's --cards.
sim_cards() {
    local before
    before=$(wc -l <"$e2e_run/sim.out")
    echo list >>"$e2e_run/control"
    local i
    for i in $(seq 100); do
        [ "$(wc -l <"$e2e_run/sim.out")" -gt "$before" ] && break
        sleep 0.02
    done
    sleep 0.1
    tail -n +"$((before + 1))" "$e2e_run/sim.out" |
        awk '$1 ~ /^[0-9]+$/ && ($2 == "A" || $2 == "B") {
                 printf "%s%s:%s:%s %s %s %s", sep, $1, $2, $3, $4, $5, $6; sep = "," }'
}

# The wineserver of this prefix (the window's USER objects live there), or nothing.
wineserver_pid() {
    local p
    for p in $(pgrep wineserver); do
        if { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
            echo "$p"
            return 0
        fi
    done
}

# The unix process of the program under Wine (Wine's own /proc/self would be wineserver's).
e2e_pid() {
    local p
    for p in $(pgrep -f 'vmr410_e2e_bench\.exe'); do
        if { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
            echo "$p"
            return 0
        fi
    done
}

# e2e MODE [OPTIONS...]: the program under Wine against the simulator on COM1.
e2e() {
    wine "$e2e_exe" "$@" </dev/null
}
