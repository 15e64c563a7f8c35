#!/bin/bash
# vmr410.exe under Wine against the native simulator on COM1: commands and their lines, the
# exit statuses, a script with its expectations and JUnit file, anticoll, dump and the
# transcript. Prints each check that fails; the status is the number of failures.
# Usage: vmr410_cli.sh VMR410_EXE SIMULATOR
. "$(dirname "$0")/tool_setup.sh" "$@"
commands_sent() { grep -c ' PC->RD ' "$work/trace" 2>/dev/null || true; }
# status_answering PREFIX: the status byte (hex) the simulator's transcript shows answering
# the first command whose frame starts with PREFIX: the tool shows the module's own values.
status_answering() {
    awk -v p="$1" '$2 == "PC->RD" { asked = index(substr($0, index($0, "PC->RD ") + 7), p) == 1 }
                   $2 == "RD->PC" && asked { print $5; exit }' "$work/trace"
}

peers_sim_start 1 "$work/sim.out" "$work/sim.err" --trace "$work/trace" || exit 1

tool -p COM1 -b 115200 reqa select
expect_rc 0 "reqa select"
expect_line "REQA  00  ATQA 04 00 (UID single, bit-frame anticollision b3)" "reqa"
expect_line "SELECT  00  SAK 28 (MIFARE Classic 1K + ISO/IEC 14443-4)  UID A4 3B 1C 72  ISO14443-4 01" "select"

# The UID comes from a SELECT of the same run only: none here, so zeros, which the card refuses.
tool -p com1 --json auth 4 read 1
expect_rc 1 "auth without a UID"
refused=$(status_answering "02 0D 26")
grep -qF '{"command":"MF_AUTH","sent":"02 0D 26 60 04 3C 5A 7E 91 B4 D2 00 00 00 00 3D","status":'$((16#${refused:-0})) <<<"$out" ||
    fail "auth without a SELECT in its run sends a zero UID: $out"

tool -p COM1 hltb 01020304 reqa
expect_rc 1 "a status other than 00 stops the run"
[ "$(wc -l <<<"$out")" = 1 ] || fail "the run went on after the failed command: $out"

before=$(commands_sent)
tool -p COM1 reqa read 999
expect_rc 2 "block out of range"
grep -qF "read: BLOCK 999 is out of range" <<<"$err" || fail "the message names the block: $err"
[ "$(commands_sent)" = "$before" ] || fail "a refused command line sent something"

tool -p COM2 reqa
expect_rc 3 "an absent port"
grep -q "^vmr410: cannot open COM2: ." <<<"$err" || fail "no reason for the failed open: $err"

# The refused read ends the card's session: there is nothing to halt then.
printf 'wupa => 00 04 00\nselect => 00 * * * * * 01\nread 4 => 00 ...\nhlta => 00\n' >"$work/script.txt"
tool -p COM1 -b 115200 script "$(winepath -w "$work/script.txt")" --junit "$(winepath -w "$work/junit.xml")"
expect_rc 1 "a script with a failed expectation"
expect_line "PASS line 1: wupa => 00 04 00" "script"
expect_line "FAIL line 3: read 4 => 00 ... (got $(status_answering "02 02 27 04"))" "script"
expect_line "FAIL line 4: hlta => 00 (got $(status_answering "02 01 23"))" "script"
expect_line "2 passed, 2 failed" "script"
python3 -c 'import sys, xml.dom.minidom as m
d = m.parse(sys.argv[1])
sys.exit(0 if len(d.getElementsByTagName("failure")) == 2 else 1)' "$work/junit.xml" ||
    fail "the JUnit file does not parse, or lacks its failures"

# A fresh field: the script halted the first card.
peers_sim_start 1 "$work/sim.out" "$work/sim.err" --trace "$work/trace" || exit 1
tool -p COM1 -b 115200 --log "$(winepath -w "$work/log.txt")" anticoll --count 3
expect_rc 0 "anticoll"
expect_line "ANTICOLL  UID 5E 82 D9 10  found 1 time" "anticoll"
expect_line "ANTICOLL  UID A4 3B 1C 72  found 1 time" "anticoll"
expect_line "ANTICOLL  UID C7 19 6F 2B  found 1 time" "anticoll"
grep -qE '^ +[0-9]+\.[0-9]{3} >  02 01 21 DD  REQA$' "$work/log.txt" || fail "the transcript lacks the REQA"
grep -qE '^ +[0-9]+\.[0-9]{3} <  02 03 00 04 00 F8  status 00  ATQA 04 00 ' "$work/log.txt" ||
    fail "the transcript lacks the ATQA: $(head -3 "$work/log.txt")"

# A device is no file: refused before anything is sent, and an existing file keeps its text.
sent=$(commands_sent)
tool -p COM1 -b 115200 --log NUL reqa
expect_rc 2 "--log NUL"
grep -qF -- "--log NUL: not a regular file" <<<"$err" || fail "--log NUL: says '$err'"
[ "$(commands_sent)" = "$sent" ] || fail "--log NUL: sent something"
echo "earlier" >"$work/keep.json"
tool -p "$(winepath -w "$work/no-such-port")" check --json "$(winepath -w "$work/keep.json")"
expect_rc 3 "check on a port that cannot be opened"
[ "$(cat "$work/keep.json")" = "earlier" ] || fail "check --json changed a file it never wrote"

tool -p COM1 -b 115200 dump --sectors 1
expect_rc 0 "dump"
expect_line "  01  56 4D 52 34 31 30 20 64 65 6D 6F 20 63 61 72 64" "dump"

peers_sim_start 1 "$work/sim.out" "$work/sim.err" --drop-every 1 || exit 1
tool -p COM1 -t 200 reqa
expect_rc 4 "no answer"
expect_line "REQA  no answer within 200 ms" "no answer"

tool --version
[ "$out" = "vmr410 $(sed -n 's/^project(vmr410tester VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")" ] ||
    fail "--version says '$out'"

[ $failures = 0 ] && echo "vmr410_cli.sh: all checks passed"
exit $failures
