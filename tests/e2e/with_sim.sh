#!/bin/bash
# Runs the end-to-end test program under Wine with the native simulator on COM1.
# The tests need the simulator with different options, and cannot start a Linux program
# from inside Wine, so a supervisor here (re)starts it on request, through files in a
# run folder that the tests reach as a Z:\ path (VMR410_E2E_DIR):
#   request  "ID start OPTIONS..." or "ID kill", written by a test (renamed into place)
#   done     "ID ok" or "ID failed ...", written once the simulator is up (or gone)
#   control  field commands for the running simulator (its --control file)
#   trace    the running simulator's transcript (its --trace file)
# COM2 to COM8 are absent.
# Usage: with_sim.sh SIMULATOR EXE [ARGS...]   (needs scripts/wine-env sourced, or sources it)
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
sim=$1
shift
if [ ! -x "$sim" ]; then
    echo "with_sim.sh: no simulator at $sim (build the native configuration first)" >&2
    exit 1
fi
# Started here, stopped here: a display and server left running would hold up the caller.
own_wine=""
if [ -z "${WINEPREFIX:-}" ]; then . "$root/scripts/wine-env"; own_wine=1; fi
ports="${VMR410_PORTS:-$root/build/ports}"
mkdir -p "$ports"
rm -f "$ports"/com*
link="$ports/com1"
run=$(mktemp -d "${TMPDIR:-/tmp}/vmr410-e2e.XXXXXX")
export VMR410_E2E_DIR="$run"

supervise() {
    local pid="" line id verb options result
    start_sim() {
        rm -f "$run/control" "$run/trace" "$run/sim.out"
        # shellcheck disable=SC2086  # the options are words the test chose
        "$sim" --link "$link" --control "$run/control" --trace "$run/trace" "$@" \
            </dev/null >"$run/sim.out" 2>>"$run/sim.err" &
        pid=$!
        local i
        # The first line of output (the pty's path) comes once the link is made.
        for i in $(seq 1000); do
            [ -s "$run/sim.out" ] && [ -L "$link" ] && return 0
            if ! kill -0 "$pid" 2>/dev/null; then
                wait "$pid" 2>/dev/null
                pid=""
                return 1
            fi
            sleep 0.02
        done
        return 1
    }
    stop_sim() {
        if [ -n "$pid" ]; then
            kill "-$1" "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
            pid=""
        fi
        rm -f "$link"  # a killed simulator leaves its link behind
    }
    trap 'stop_sim TERM; exit 0' TERM
    while :; do
        if [ -e "$run/request" ]; then
            read -r line <"$run/request"
            rm -f "$run/request"
            read -r id verb options <<<"$line"
            result=ok
            case "$verb" in
                start)
                    stop_sim TERM
                    # shellcheck disable=SC2086
                    start_sim $options || result="failed: $(tail -n 3 "$run/sim.err" | tr '\n' ' ')"
                    ;;
                kill) stop_sim KILL ;;
                *) result="failed: unknown request '$verb'" ;;
            esac
            echo "$id $result" >"$run/done.tmp"
            mv -f "$run/done.tmp" "$run/done"
        fi
        sleep 0.02
    done
}

supervise &
supervisor=$!
cleanup() {
    if [ "$status" != 0 ]; then
        echo "with_sim.sh: the simulator's last words and transcript lines:" >&2
        tail -n 5 "$run/sim.err" "$run/trace" >&2 2>/dev/null
    fi
    kill -TERM "$supervisor" 2>/dev/null
    wait "$supervisor" 2>/dev/null
    rm -f "$ports"/com*
    rm -rf "$run"
    [ -z "$own_wine" ] || wine_env_stop
}
status=1
trap cleanup EXIT

wine "$@"
status=$?
exit $status
