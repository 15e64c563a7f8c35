#!/bin/bash
# vmr410.exe under Wine (Winsock) against the native simulator behind ser2net on 127.0.0.1:
# a command run and the module check over rfc2217:// and socket://, a refused connection and
# a plain telnet port. Prints each check that fails; the status is the number of failures.
# Usage: vmr410_network.sh VMR410_EXE SIMULATOR
. "$(dirname "$0")/tool_setup.sh" "$@"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

pids=()
# ser2net's orderly shutdown can wait on a device that takes no more bytes: SIGKILL.
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; peers_stop; rm -rf "$work"' EXIT

# serve NAME ACCEPTER: a simulator of its own behind ser2net with that accepter; its port in
# $port. In the foreground, its pid file in the work folder, no UUCP lock files.
serve() {
    local name=$1 accepter=$2
    "$peers_sim" --link "$work/$name.tty" </dev/null >"$work/$name.sim" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -e "$work/$name.tty" ] && break; sleep 0.05; done
    port=$(free_port)
    cat >"$work/$name.yaml" <<YAML
%YAML 1.1
---
connection: &$name
    accepter: $accepter,127.0.0.1,$port
    connector: serialdev,$(readlink -f "$work/$name.tty"),115200n81,local
    options:
      chardelay: false
      mdns: false
YAML
    ser2net -n -d -u -P "$work/$name.pid" -c "$work/$name.yaml" >"$work/$name.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        python3 -c 'import socket, sys; s = socket.socket()
try: s.bind(("127.0.0.1", int(sys.argv[1]))); sys.exit(1)
except OSError: sys.exit(0)' "$port" && return 0
        sleep 0.05
    done
    fail "ser2net did not listen on $port: $(cat "$work/$name.log")"
}

serve rfc2217 "telnet(rfc2217),tcp(nodelay)"
rfc2217_port=$port
serve raw "tcp(nodelay)"
raw_port=$port
serve telnet "telnet"
telnet_port=$port

for url in "rfc2217://127.0.0.1:$rfc2217_port" "socket://127.0.0.1:$raw_port"; do
    tool -p "$url" -b 115200 reqa select auth 4 write 4 FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF read 4 hlta
    expect_rc 0 "$url: a run"
    expect_line "REQA  00  ATQA 04 00 (UID single, bit-frame anticollision b3)" "$url: reqa"
    grep -qF "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF" <<<"$out" ||
        fail "$url: sixteen FF bytes written and read back: $out"
    tool -p "$url" -b 115200 check
    expect_rc 0 "$url: the check"
    grep -qF "0 failed" <<<"$out" || fail "$url: the check: $out"
done

tool -p "rfc2217://127.0.0.1:$(free_port)" reqa
expect_rc 3 "a refused connection"
grep -q "^vmr410: cannot open rfc2217://127.0.0.1:[0-9]*: ." <<<"$err" || fail "a refused connection says why: $err"

tool -p "rfc2217://127.0.0.1:$telnet_port" reqa
expect_rc 3 "a plain telnet port"
grep -qF "refused COM-PORT-OPTION (RFC 2217), so the rate cannot be set" <<<"$err" ||
    fail "a plain telnet port is said: $err"

tool -p "rfc2217://127.0.0.1:$rfc2217_port?baud=1200" reqa
expect_rc 2 "a bad rate in the address"

[ "$failures" = 0 ] && echo "vmr410.exe over the network: all good"
exit "$failures"
