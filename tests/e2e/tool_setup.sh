# Sourced by the end-to-end scripts of vmr410.exe, with their arguments VMR410_EXE
# SIMULATOR: the shared Wine set-up, every COM link cleared, a work folder removed at the
# end with whatever was started, fail, which prints a failed expectation and counts it in
# $failures (the script's exit status), and tool with its expectations.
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

# tool ARGS...: runs vmr410.exe; its output (line ends as on Linux) in $out and $err, its
# status in $rc.
tool() {
    wine "$exe" "$@" >"$work/out" 2>"$work/err"
    rc=$?
    out=$(tr -d '\r' <"$work/out")
    err=$(tr -d '\r' <"$work/err")
}
# expect_rc STATUS WHAT, expect_line LINE WHAT: of the last tool run.
expect_rc() { [ "$rc" = "$1" ] || fail "$2: exit status $rc, wanted $1 (stdout: $out; stderr: $err)"; }
expect_line() { grep -qxF -- "$1" <<<"$out" || fail "$2: no line '$1' in:"$'\n'"$out"; }
