# Sourced by the end-to-end scripts of vmr410.exe, with their arguments VMR410_EXE
# SIMULATOR: the shared Wine set-up, every COM link cleared, a work folder removed at the
# end with whatever was started, and fail, which prints a failed expectation and counts it
# in $failures (the script's exit status).
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
exe=$1
peers_sim=$2
. "$root/scripts/lib/peers.sh"
peers_wine shared || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/vmr410-e2e.XXXXXX")
trap 'peers_stop; rm -rf "$work"' EXIT
peers_clear_ports

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
