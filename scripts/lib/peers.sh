# Sourced (bash) by the scripts that run the tester under Wine against something on its COM
# ports: a Wine set-up (scripts/wine-env), the simulator on COMn or socat pty pairs joining
# two ports, waiting until each link is there, and stopping all of it again.
#
#   peers_wine [shared]     the project's Wine: prefix, display, one wineserver; with
#                           "shared", a set-up the caller already has (WINEPREFIX set) is
#                           used as it is and left running
#   peers_clear_ports       every COM link gone: all ports absent
#   peers_sim_start N OUT ERR [OPTIONS...]
#                           the simulator ($peers_sim) on COMn with these options, its
#                           output to the file OUT and appended to ERR (OUT "-": all on
#                           this terminal, which it also reads); returns once it is up:
#                           the link is there and, when its output goes to a file, its
#                           first line (the pty's path) is written. Its process is
#                           $peers_sim_pid.
#   peers_sim_stop [SIGNAL] stops it (TERM unless told) and removes its link
#   peers_join A B          a socat pty pair linked as COMa and COMb, once both are there
#   peers_stop              everything above that was started here
#
# Every wait polls for at most $VMR410_PEERS_WAIT_S seconds (default 10): a start takes
# well under a second even on a loaded 2-core machine, and the end-to-end tests wait 20 s
# for a restart, so a broken start is reported before they give up.

peers_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
peers_sim="${peers_sim:-$peers_root/build/native/vmr410sim}"
peers_sim_pid=""
peers_sim_link=""
peers_sim_out=""
peers_own_wine=""
peers_socat_pids=()
peers_links=()

peers_ports() { echo "${VMR410_PORTS:-$peers_root/build/ports}"; }

peers_wine() {
    if [ "${1:-}" = shared ] && [ -n "${WINEPREFIX:-}" ]; then
        mkdir -p "$(peers_ports)"
        return 0
    fi
    . "$peers_root/scripts/wine-env" || return 1
    peers_own_wine=1
}

peers_clear_ports() {
    local ports
    ports=$(peers_ports)
    mkdir -p "$ports"
    rm -f "$ports"/com*
}

# peers_wait WHAT TEST...: polls TEST (a command) until it holds; false when the time is up.
peers_wait() {
    local what=$1 tries
    shift
    tries=$((${VMR410_PEERS_WAIT_S:-10} * 50))
    while [ "$tries" -gt 0 ]; do
        "$@" && return 0
        sleep 0.02
        tries=$((tries - 1))
    done
    echo "$(basename "$0"): $what not there within ${VMR410_PEERS_WAIT_S:-10} s" >&2
    return 1
}

peers_sim_up() {
    if ! kill -0 "$peers_sim_pid" 2>/dev/null; then
        wait "$peers_sim_pid" 2>/dev/null || true
        peers_sim_pid=""
        return 0  # gone: nothing more to wait for
    fi
    [ -L "$peers_sim_link" ] && { [ "$peers_sim_out" = - ] || [ -s "$peers_sim_out" ]; }
}

peers_sim_start() {
    local n=$1
    peers_sim_out=$2
    local err=$3
    shift 3
    peers_sim_stop TERM
    peers_sim_link="$(peers_ports)/com$n"
    if [ "$peers_sim_out" = - ]; then
        # A background job would read /dev/null; the simulator reads this terminal.
        exec 3<&0
        "$peers_sim" --link "$peers_sim_link" "$@" <&3 3<&- &
        peers_sim_pid=$!
        exec 3<&-
    else
        "$peers_sim" --link "$peers_sim_link" "$@" </dev/null >"$peers_sim_out" 2>>"$err" &
        peers_sim_pid=$!
    fi
    peers_wait "the simulator's link for COM$n" peers_sim_up || return 1
    if [ -z "$peers_sim_pid" ]; then
        echo "$(basename "$0"): the simulator ended at its start" >&2
        return 1
    fi
}

peers_sim_stop() {
    if [ -n "$peers_sim_pid" ]; then
        kill "-${1:-TERM}" "$peers_sim_pid" 2>/dev/null || true
        wait "$peers_sim_pid" 2>/dev/null || true
        peers_sim_pid=""
    fi
    # A killed simulator leaves its link behind.
    if [ -n "$peers_sim_link" ]; then rm -f "$peers_sim_link"; fi
}

peers_join() {
    local ports
    ports=$(peers_ports)
    socat "pty,raw,echo=0,link=$ports/com$1" "pty,raw,echo=0,link=$ports/com$2" &
    peers_socat_pids+=($!)
    peers_links+=("$ports/com$1" "$ports/com$2")
    peers_wait "the pty pair COM$1-COM$2" test -e "$ports/com$1" -a -e "$ports/com$2"
}

peers_stop() {
    peers_sim_stop TERM
    local p
    for p in "${peers_socat_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${peers_socat_pids[@]}"; do wait "$p" 2>/dev/null || true; done
    peers_socat_pids=()
    for p in "${peers_links[@]}"; do rm -f "$p"; done
    peers_links=()
    if [ -n "$peers_own_wine" ]; then
        wine_env_stop
        peers_own_wine=""
    fi
}
