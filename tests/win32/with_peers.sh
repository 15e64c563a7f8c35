#!/bin/bash
# Runs a Windows test executable under Wine with pty peers on its COM ports:
# COM1 <-> COM5 and COM2 <-> COM6 are joined by socat, COM3, COM4, COM7 and COM8 are absent.
# Usage: with_peers.sh EXE [ARGS...]   (needs scripts/wine-env sourced, or sources it)
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/peers.sh"
# Started here, stopped here: a display and server left running would hold up the caller.
peers_wine shared || exit 1
trap peers_stop EXIT
peers_clear_ports
peers_join 1 5 && peers_join 2 6 || exit 1

wine "$@"
