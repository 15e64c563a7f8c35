# The daemon tests' network variant, sourced by pcsc_daemon.sh (kept apart from it): with
# VMR410_TEST_NET=rfc2217 or socket, a reader's DEVICENAME is ser2net on 127.0.0.1 in front
# of its simulator's link, not the link itself. The caller sets $work and calls
# net_variant_stop under its trap.
#   device_name PATH RATE   prints PATH:RATE, or the address of ser2net in front of PATH
device_name() {
    local path=$1 rate=$2 form=${VMR410_TEST_NET:-}
    if [ -z "$form" ]; then
        echo "$path:$rate"
        return
    fi
    local name url port accepter
    name=$(basename "$path")
    url="$work/net-$name.url"
    if [ ! -s "$url" ]; then
        port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
        accepter="tcp(nodelay)"
        [ "$form" = rfc2217 ] && accepter="telnet(rfc2217),tcp(nodelay)"
        printf '%%YAML 1.1\n---\nconnection: &m\n    accepter: %s,127.0.0.1,%s\n    connector: serialdev,%s,%sn81,local\n    options:\n      chardelay: false\n      mdns: false\n' \
            "$accepter" "$port" "$path" "$rate" >"$work/net-$name.yaml"
        # In the foreground, its pid file in the work folder, no UUCP lock files.
        ser2net -n -d -u -P "$work/net-$name.pid" -c "$work/net-$name.yaml" </dev/null >"$work/net-$name.log" 2>&1 &
        echo $! >>"$work/net-ser2net.pids"
        for _ in $(seq 100); do
            python3 -c 'import socket, sys; s = socket.socket()
try: s.bind(("127.0.0.1", int(sys.argv[1]))); sys.exit(1)
except OSError: sys.exit(0)' "$port" && break
            sleep 0.05
        done
        # In double quotes: reader.conf takes '?' nowhere else.
        if [ "$form" = rfc2217 ]; then echo "\"rfc2217://127.0.0.1:$port?baud=$rate\""; else echo "\"socket://127.0.0.1:$port?baud=$rate\""; fi >"$url"
    fi
    cat "$url"
}

# ser2net takes SIGTERM as a request to shut down in order, which can wait on a device that
# takes no more bytes: what is left after 2 s is killed.
net_variant_stop() {
    [ -s "$work/net-ser2net.pids" ] || return 0
    local pid
    while read -r pid; do kill "$pid" 2>/dev/null; done <"$work/net-ser2net.pids"
    for _ in $(seq 40); do
        local left=0
        while read -r pid; do kill -0 "$pid" 2>/dev/null && left=1; done <"$work/net-ser2net.pids"
        [ $left = 0 ] && break
        sleep 0.05
    done
    while read -r pid; do kill -9 "$pid" 2>/dev/null; done <"$work/net-ser2net.pids"
    : >"$work/net-ser2net.pids"
}
