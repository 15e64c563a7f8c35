#!/bin/bash
# Runs a Windows test executable under Wine with pty peers on its COM ports:
# COM1 <-> COM5 and COM2 <-> COM6 are joined by socat, COM3, COM4, COM7 and COM8 are absent.
# Usage: with_peers.sh EXE [ARGS...]   (needs scripts/wine-env sourced, or sources it)
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
# Started here, stopped here: a display and server left running would hold up the caller.
own_wine=""
if [ -z "${WINEPREFIX:-}" ]; then . "$root/scripts/wine-env"; own_wine=1; fi
ports="${VMR410_PORTS:-$root/build/ports}"
mkdir -p "$ports"
rm -f "$ports"/com*

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait "${pids[@]}" 2>/dev/null
    rm -f "$ports"/com*
    [ -z "$own_wine" ] || wine_env_stop
}
trap cleanup EXIT

join_ports() {
    socat "pty,raw,echo=0,link=$ports/com$1" "pty,raw,echo=0,link=$ports/com$2" &
    pids+=($!)
}
join_ports 1 5
join_ports 2 6
for i in $(seq 100); do
    [ -e "$ports/com1" ] && [ -e "$ports/com2" ] && [ -e "$ports/com5" ] && [ -e "$ports/com6" ] && break
    sleep 0.02
done

wine "$@"
