#!/bin/bash
# vmr410.exe check under Wine against the native simulator on COM1: everything passes on
# the plain simulator, with the report written; a module fault fails the check meant for
# it. Prints each expectation that fails; the status is the number of failures.
# Usage: vmr410_check.sh VMR410_EXE SIMULATOR
. "$(dirname "$0")/tool_setup.sh" "$@"
check() {
    wine "$exe" -p COM1 -b 115200 check "$@" >"$work/out" 2>"$work/err"
    rc=$?
    out=$(tr -d '\r' <"$work/out")
}

peers_sim_start 1 "$work/sim.out" "$work/sim.err" || exit 1
check --report "$(winepath -w "$work/report.html")" --json "$(winepath -w "$work/report.json")"
[ "$rc" = 0 ] || fail "plain simulator: exit status $rc, wanted 0:"$'\n'"$out"
grep -qE '^18 passed, 0 failed, 0 skipped in [0-9.]+ s \(COM1 at 115200 baud\)$' <<<"$out" ||
    fail "plain simulator: not everything passed:"$'\n'"$out"
grep -qc '<svg' "$work/report.html" || fail "the report has no charts"
python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); sys.exit(0 if r["failed"] == 0 and len(r["timing"]) == 7 else 1)' \
    "$work/report.json" || fail "the JSON does not parse, or lacks the seven timed commands"

peers_sim_start 1 "$work/sim.out" "$work/sim.err" --quirk apdu-bad-sw || exit 1
check --runs 3
[ "$rc" = 1 ] || fail "apdu-bad-sw: exit status $rc, wanted 1"
grep -qE '^iso4-exchange +FAIL +APDU 1 of 3: SW1 SW2 00 00 is no status word' <<<"$out" ||
    fail "apdu-bad-sw: iso4-exchange did not fail:"$'\n'"$out"

# Ctrl-C twice while the block is overwritten (Wine makes a SIGINT the console's Ctrl-C):
# both only noted, the block put back, then 130. One MIFARE card whose block 4 is its own;
# the simulator is stopped once the write is in, so the check waits in its window however
# late this script gets to its signals (a case reached too late, the restore's write in
# already, runs again).
deck="$work/deck.json"
cat >"$deck" <<'JSON'
{"cards": [{"type": "A", "label": "MIFARE Classic 1K", "uid": "5E 82 D9 10", "atqa": "04 00", "sak": "08",
  "mifare": {"key_a": "3C 5A 7E 91 B4 D2", "key_b": "FF FF FF FF FF FF", "access": "FF 07 80 69",
             "blocks": {"4": "01 23 45 67 89 AB CD EF 10 32 54 76 98 BA DC FE"}}}]}
JSON
for attempt in 1 2 3; do
    peers_sim_start 1 "$work/sim.out" "$work/sim.err" --deck "$deck" --latency 30 --trace "$work/trace" || exit 1
    wine "$exe" -p COM1 -b 115200 -t 3000 check --runs 2 >"$work/out" 2>"$work/err" &
    tool=$!
    for _ in $(seq 1 3000); do
        grep -q "PC->RD 02 12 28" "$work/trace" 2>/dev/null && break
        sleep 0.01
    done
    kill -STOP "$peers_sim_pid"
    if [ "$(grep -c "PC->RD 02 12 28" "$work/trace")" != 1 ] && [ $attempt -lt 3 ]; then
        kill -CONT "$peers_sim_pid"
        wait $tool
        continue
    fi
    kill -INT $tool
    sleep 0.005
    kill -INT $tool
    sleep 0.05
    kill -CONT "$peers_sim_pid"
    wait $tool
    rc=$?
    [ "$rc" = 130 ] || fail "two Ctrl-C in the window: exit status $rc, wanted 130: $(tr -d '\r' <"$work/err")"
    block=$(wine "$exe" -p COM1 -b 115200 --keep-going hlta wupa select auth 4 read 4 2>&1 | tr -d '\r' | grep MF_READ)
    grep -q "01 23 45 67 89 AB CD EF 10 32 54 76 98 BA DC FE" <<<"$block" ||
        fail "two Ctrl-C in the window: block 4 not put back: $block"
    break
done

# Two modules side by side, on COM1 and COM2 (a thread each under Wine too), the second
# ignoring writes: one table with a column each, the worst status, a JUnit suite each.
peers_sim_start 1 "$work/sim.out" "$work/sim.err" || exit 1
"$peers_sim" --link "$(peers_ports)/com2" --quirk write-ignored </dev/null >"$work/sim2.out" 2>>"$work/sim.err" &
second=$!
for _ in $(seq 250); do [ -e "$(peers_ports)/com2" ] && break; sleep 0.02; done
COLUMNS=100 check -p COM1 -p COM2 --runs 3 --junit "$(winepath -w "$work/modules.xml")"
kill "$second" 2>/dev/null; wait "$second" 2>/dev/null
[ "$rc" = 1 ] || fail "two modules: exit status $rc, wanted 1:"$'\n'"$out"
grep -qE '^CHECK +1 +2$' <<<"$out" || fail "two modules: no column each:"$'\n'"$out"
grep -qE '^mifare-write +PASS +FAIL$' <<<"$out" || fail "two modules: mifare-write not PASS and FAIL:"$'\n'"$out"
grep -qE '^1: 18 passed, 0 failed, 0 skipped in [0-9.]+ s \(COM1 at 115200 baud\)$' <<<"$out" ||
    fail "two modules: COM1 not all passed:"$'\n'"$out"
[ "$(grep -c '<testsuite ' "$work/modules.xml")" = 2 ] || fail "two modules: not two JUnit suites"

[ $failures = 0 ] && echo "vmr410_check.sh: all checks passed"
exit $failures
