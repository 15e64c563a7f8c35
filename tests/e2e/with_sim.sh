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
peers_sim=$1
shift
if [ ! -x "$peers_sim" ]; then
    echo "with_sim.sh: no simulator at $peers_sim (build the native configuration first)" >&2
    exit 1
fi
. "$root/scripts/lib/peers.sh"
# Started here, stopped here: a display and server left running would hold up the caller.
peers_wine shared || exit 1
peers_clear_ports
run=$(mktemp -d "${TMPDIR:-/tmp}/vmr410-e2e.XXXXXX")
export VMR410_E2E_DIR="$run"

supervise() {
    local line id verb options result
    start_sim() {
        peers_sim_stop
        rm -f "$run/control" "$run/trace"
        # The words of VMR410_TEST_SIM_ARGS (a test variant's pace or status table) come last.
        # shellcheck disable=SC2086
        peers_sim_start 1 "$run/sim.out" "$run/sim.err" --control "$run/control" --trace "$run/trace" "$@" \
            ${VMR410_TEST_SIM_ARGS:-}
    }
    trap 'peers_sim_stop TERM; exit 0' TERM
    while :; do
        if [ -e "$run/request" ]; then
            read -r line <"$run/request"
            rm -f "$run/request"
            read -r id verb options <<<"$line"
            result=ok
            case "$verb" in
                start)
                    # shellcheck disable=SC2086  # the options are words the test chose
                    start_sim $options || result="failed: $(tail -n 3 "$run/sim.err" | tr '\n' ' ')"
                    ;;
                kill) peers_sim_stop KILL ;;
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
    peers_clear_ports
    rm -rf "$run"
    peers_stop
}
status=1
trap cleanup EXIT

wine "$@"
status=$?
exit $status
