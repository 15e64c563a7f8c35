#!/bin/bash
# The driver in the real pcscd, with the real clients: one simulator per card kind
# (decks/KIND.json, and the simulator's default deck of four); pcscd with three readers whose DEVICENAME is bad beside a good one;
# then pcscd with a reader.conf of its own holding the four, and the pyscard tests
# (pcsc_clients.py), pcsc_scan, scriptor and opensc-tool.
#
# pcscd runs privately (private_pcscd.sh): the machine's own pcscd, if any, is never touched.
# Everything started here is stopped under the trap. Needs root (unshare, mount).
# Usage: pcsc_daemon.sh DRIVER VMR410SIM SOURCE_DIR
set -uo pipefail
driver=$(realpath "$1") sim=$(realpath "$2") src=$(realpath "$3")
here=$src/tests/pcsc
# CTest counts 77 as skipped: without root there is no private mount namespace.
if [ "$(id -u)" -ne 0 ]; then echo "pcsc_daemon: needs root (unshare --mount); skipped"; exit 77; fi
kinds="mifare iso4 dual typeb default stall"

work=$(mktemp -d /tmp/vmr410-pcsc.XXXXXX)
pids=()
. "$here/private_pcscd.sh"
. "$here/net_variant.sh"
# The simulators are disowned: one is killed on purpose, and bash would report it.
all_gone() { for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && return 1; done; return 0; }
cleanup() {
    stop_pcscd
    net_variant_stop
    # A simulator a test restarted left its pid in its reader's pid file.
    for f in "$work"/*.pid; do [ -f "$f" ] && pids+=("$(cat "$f")"); done
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait_until 5 all_gone
    if [ "${VMR410_PCSC_KEEP:-}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

for kind in $kinds; do
    : >"$work/$kind.control"
    deck=$here/decks/$kind.json
    [ "$kind" = default ] && deck=$src/sim/decks/default.json
    [ "$kind" = stall ] && deck=$here/decks/iso4.json  # stopped mid-call by a test
    # shellcheck disable=SC2086  # VMR410_TEST_SIM_ARGS: words of a test variant (another pace, status table)
    "$sim" --deck "$deck" --link "$work/$kind.tty" --control "$work/$kind.control" \
        --trace "$work/$kind.trace" ${VMR410_TEST_SIM_ARGS:-} </dev/null >"$work/$kind.out" 2>"$work/$kind.err" &
    pids+=($!)
    disown $!
    echo $! >"$work/$kind.pid"
done
# A module that never answers: a dead line.
# shellcheck disable=SC2086
"$sim" --drop-every 1 --link "$work/silent.tty" ${VMR410_TEST_SIM_ARGS:-} </dev/null >"$work/silent.out" 2>"$work/silent.err" &
pids+=($!)
disown $!
for kind in $kinds silent; do
    wait_until 10 test -e "$work/$kind.tty" || { echo "vmr410sim for $kind made no link: $(cat "$work/$kind.err")"; exit 1; }
done

# --- A bad DEVICENAME: one clear line each, no reader, pcscd goes on ---------------------
{
    reader_entry missing "$work/no-such-device:115200" "$driver"
    reader_entry "word rate" "$work/mifare.tty:fast" "$driver"
    reader_entry "odd rate" "$work/mifare.tty:1200" "$driver"
    reader_entry "network rate" "rfc2217://127.0.0.1:2217:9600" "$driver"
    reader_entry "no serial line" "/dev/null:115200" "$driver"
    reader_entry good "$(device_name "$work/iso4.tty" 115200)" "$driver"
    reader_entry silent "$(device_name "$work/silent.tty" 115200)" "$driver"
} >"$work/bad.conf"
start_pcscd "$work/bad.conf" "$work/bad.log" || exit 1
for said in "DEVICENAME '$work/no-such-device:115200': cannot open $work/no-such-device: " \
            "DEVICENAME '$work/mifare.tty:fast': cannot open $work/mifare.tty:fast: No such file" \
            "DEVICENAME '$work/mifare.tty:1200': cannot open $work/mifare.tty:1200: No such file" \
            "DEVICENAME: the address 'rfc2217://127.0.0.1:2217:9600': the TCP port '2217:9600' is not a number from 1 to 65535 (the rate is given as ?baud=RATE)" \
            "DEVICENAME '/dev/null:115200': cannot open /dev/null: not a serial line; no reader"; do
    [ "$(grep -cF -- "vmr410: $said" "$work/bad.log")" = 1 ] && ok "pcscd's log, once: $said" ||
        fail "pcscd's log has not once: $said"
done
# The start-up line names the reader: its DEVICENAME and Lun. (Under the network variant
# the DEVICENAME is ser2net's address, in the quotes reader.conf needs.)
re_escape() { sed 's/[][\.|$(){}?+*^]/\\&/g' <<<"$1"; }
iso4_name=$(device_name "$work/iso4.tty" 115200)
iso4_path=${iso4_name#\"}
iso4_path=${iso4_path%\"}
iso4_path=${iso4_path%:115200}
iso4_name=$(re_escape "$iso4_name")
iso4_path=$(re_escape "$iso4_path")
grep -qE "vmr410: $iso4_name \(lun [0-9]+\): reader on $iso4_path at 115200 baud" "$work/bad.log" &&
    ok "the start-up line names the reader" || fail "no start-up line naming the reader: $(grep vmr410: "$work/bad.log")"
scan=$(timeout 20 pcsc_scan -r 2>&1)
[ "$(grep -c "VMR410" <<<"$scan")" = 2 ] && grep -q "VMR410 good" <<<"$scan" && grep -q "VMR410 silent" <<<"$scan" &&
    ok "with bad DEVICENAMEs beside them, only the good and the silent reader are listed" ||
    fail "pcsc_scan -r with bad DEVICENAMEs: $scan"
# A line that goes dead mid-session (the simulator stopped): the transmit errs within its
# time-out, pcscd goes on, and once the module answers again so does the reader, in step.
out=$(timeout 60 /usr/bin/python3 - "$(cat "$work/iso4.pid")" <<'PY' 2>&1
import os, signal, sys, time
from smartcard.System import readers
rs = {str(r).rsplit(" ", 2)[0]: r for r in readers()}
ppse = [0x00, 0xA4, 0x04, 0x00, 0x0E] + list(b"1PAY.SYS.DDF01") + [0x00]
c = rs["VMR410 good"].createConnection()
c.connect()
print("before", c.transmit(ppse)[1:])
os.kill(int(sys.argv[1]), signal.SIGSTOP)
start = time.monotonic()
try:
    c.transmit(ppse)
    print("an answer from a stopped module")
except Exception:
    print("error after %.1f s" % (time.monotonic() - start))
os.kill(int(sys.argv[1]), signal.SIGCONT)
for _ in range(3):
    try:
        c.reconnect()
        break
    except Exception:
        time.sleep(0.5)
print("after", c.transmit(ppse)[1:], c.transmit([0xFF, 0xCA, 0x00, 0x00, 0x00]))
PY
)
if grep -qE "^error after [0-4]\.[0-9] s$" <<<"$out" && grep -q "^after (144, 0) (\[199, 25, 111, 43\], 144, 0)$" <<<"$out"; then
    ok "a line gone dead: the transmit errs within 5 s ($(sed -n 2p <<<"$out")), then the reader serves again"
else
    fail "a line gone dead: $out"
fi
grep -qE "vmr410: $iso4_name \(lun [0-9]+\): transmit: no answer to EXCHANGE within [0-9]+ ms" "$work/bad.log" &&
    ok "the transmit's time-out is in pcscd's log, naming the reader" ||
    fail "no log line for the transmit's time-out: $(grep vmr410: "$work/bad.log")"
kill -0 "$pcscd_pid" 2>/dev/null && ok "pcscd runs on after bad DEVICENAMEs" || fail "pcscd ended: $(tail -5 "$work/bad.log")"
stop_pcscd

{
    for kind in $kinds silent; do reader_entry "$kind" "$(device_name "$work/$kind.tty" 115200)" "$driver"; done
} >"$work/reader.conf"
start_pcscd "$work/reader.conf" "$work/pcscd.log" || exit 1
export VMR410_PCSC_WORK=$work VMR410_PCSC_SIM=$sim

# --- pyscard -----------------------------------------------------------------------------
if timeout 600 /usr/bin/python3 "$here/pcsc_clients.py" 2>&1; then ok "pyscard tests"; else fail "pyscard tests"; fi

# --- The usual tools -----------------------------------------------------------------------
scan=$(timeout 20 pcsc_scan -r 2>&1)
for kind in mifare iso4 dual; do
    grep -q "VMR410 $kind" <<<"$scan" && ok "pcsc_scan -r lists VMR410 $kind" || fail "pcsc_scan -r: $scan"
done
grep -q "VMR410 missing\|rate" <<<"$scan" && fail "pcsc_scan -r lists a bad reader: $scan"

echo "$(sed -n 's/^PPSE = "\(.*\)"$/\1/p' "$here/pcsc_clients.py")" >"$work/apdus"
reader=$(sed -n 's/^[0-9]*: \(VMR410 iso4 .*\)$/\1/p' <<<"$scan" | head -1)
out=$(timeout 20 scriptor -r "$reader" "$work/apdus" 2>&1)
grep -q "90 00 : Normal processing" <<<"$out" && ok "scriptor sends the APDU file and gets 90 00" ||
    fail "scriptor -r '$reader': $out"

out=$(timeout 20 opensc-tool --list-readers 2>&1)
grep -q "VMR410 iso4" <<<"$out" && ok "opensc-tool --list-readers" || fail "opensc-tool --list-readers: $out"
number=$(awk '/VMR410 iso4/ {print $1}' <<<"$out")
out=$(timeout 20 opensc-tool --reader "$number" --atr 2>&1)
grep -qi "3b:86:80:01:4a:43:4f:50:33:31:13" <<<"$out" && ok "opensc-tool --atr" || fail "opensc-tool --reader $number --atr: $out"

kill -0 "$pcscd_pid" 2>/dev/null && ok "pcscd still runs" || fail "pcscd ended: $(tail -5 "$work/pcscd.log")"
if [ $failures -gt 0 ]; then
    echo "pcscd's log (last 40 lines):"; tail -40 "$work/pcscd.log"
    echo "pcsc_daemon: $failures failed"
    exit 1
fi
echo "pcsc_daemon: all passed"
