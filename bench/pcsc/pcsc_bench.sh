#!/bin/bash
# The PC/SC driver's figures, one "NAME VALUE UNIT" a line, against the simulator on a pty
# at 115200 with one card, MIFARE Classic with ISO/IEC 14443-4 (tests/pcsc/decks/dual.json):
#   vmr410_read_p50, vmr410_exchange_select_p50   the same commands with vmr410 on the same
#                                   simulator first: MF_READ of block 4 and the EXCHANGE of
#                                   the payment-directory SELECT, 300 each, round trip p50
#   pcsc_*                          through a private pcscd and pyscard (pcsc_bench.py)
#   pcsc_read_binary_ratio, pcsc_select_ratio     pcsc's p50 over vmr410's
# Needs root (the private pcscd of tests/pcsc/private_pcscd.sh). Targets: bench/figures.py.
# Usage: bench/pcsc/pcsc_bench.sh [NATIVE_BUILD]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/native}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vmr410-pcsc-bench.XXXXXX")
sim_pid=""
. "$root/tests/pcsc/private_pcscd.sh"
trap 'stop_pcscd; [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

if [ "$(id -u)" -ne 0 ]; then echo "pcsc_bench: needs root for a private pcscd" >&2; exit 1; fi
: >"$work/control"
"$build/vmr410sim" --deck "$root/tests/pcsc/decks/dual.json" --link "$work/tty" --control "$work/control" </dev/null >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
wait_until 10 test -e "$work/tty" || { echo "pcsc_bench: no simulator: $(cat "$work/sim.err")" >&2; exit 1; }

ppse=00A404000E315041592E5359532E444446303100
{ echo wupa; echo select; echo "auth 4 FFFFFFFFFFFF"; for _ in $(seq 300); do echo "read 4"; done
  echo wupa; echo select; echo rats; for _ in $(seq 300); do echo "exchange $ppse"; done; } >"$work/tool.txt"
"$build/vmr410" -p "$work/tty" -b 115200 --json script "$work/tool.txt" >"$work/tool.json" ||
    { echo "pcsc_bench: vmr410 failed: $(tail -3 "$work/tool.json")" >&2; exit 1; }
python3 - "$work/tool.json" <<'PY' >"$work/tool.lines"
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.startswith("{")]
for name, command in (("vmr410_read_p50", "MF_READ"), ("vmr410_exchange_select_p50", "EXCHANGE")):
    print(f"{name} {statistics.median(r['ms'] for r in rows if r.get('command') == command):.3f} ms")
PY
cat "$work/tool.lines"

reader_entry bench "$work/tty:115200" "$build/libvmr410_ifd.so" >"$work/reader.conf"
start_pcscd "$work/reader.conf" "$work/pcscd.log" >&2 || exit 1
/usr/bin/python3 "$root/bench/pcsc/pcsc_bench.py" "VMR410 bench" "$work/control" >"$work/pcsc.lines" ||
    { echo "pcsc_bench: the pyscard run failed" >&2; cat "$work/pcsc.lines" >&2; exit 1; }
cat "$work/pcsc.lines"
value() { awk -v n="$1" '$1 == n {print $2}' "$work/tool.lines" "$work/pcsc.lines"; }
awk -v a="$(value pcsc_read_binary_p50)" -v b="$(value vmr410_read_p50)" 'BEGIN {printf "pcsc_read_binary_ratio %.3f ratio\n", a / b}'
awk -v a="$(value pcsc_select_p50)" -v b="$(value vmr410_exchange_select_p50)" 'BEGIN {printf "pcsc_select_ratio %.3f ratio\n", a / b}'
