# Sourced: a pcscd of our own, never the machine's. pcscd always binds
# /run/pcscd/pcscd.comm, so it runs in a private mount namespace (unshare --mount
# --propagation private) with a tmpfs over /run and an empty folder over the USB driver
# folder, so that it claims no USB reader. Clients reach its socket through the namespace's
# root, /proc/PID/root/run/pcscd/pcscd.comm, which start_pcscd exports as
# PCSCLITE_CSOCK_NAME. With PRIVATE_PCSCD_SERIAL=1 the serial drivers' folder (the
# installed driver's) stays visible under the empty one. Needs root. The caller sets $work
# (a scratch folder) and stops pcscd with stop_pcscd under its trap.
pcscd_pid=""
usb_drivers=$(pkg-config --variable=usbdropdir libpcsclite 2>/dev/null || echo /usr/lib/pcsc/drivers)

# Waits up to $1 seconds for the command $2... to succeed.
wait_until() {
    local limit=$1; shift
    local end=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -ge $end ] && return 1
        sleep 0.05
    done
}

# One reader.conf entry: FRIENDLYNAME "VMR410 $1", DEVICENAME $2, LIBPATH $3.
reader_entry() { printf 'FRIENDLYNAME "VMR410 %s"\nDEVICENAME %s\nLIBPATH %s\n\n' "$1" "$2" "$3"; }

# Starts pcscd on the configuration $1, its log (--info) in $2. Returns 1, with the log
# shown, when it does not come up.
start_pcscd() {
    pcscd_log=$2
    mkdir -p "$work/no-usb-drivers"
    unshare --mount --propagation private -- sh -c '
        mount -t tmpfs vmr410-pcscd /run && mkdir /run/pcscd &&
        if [ "$4" = 1 ]; then
            mkdir -p "$1/serial" && mount --bind "$2/serial" "$1/serial" && mount --rbind "$1" "$2"
        else
            mount --bind "$1" "$2"
        fi && exec pcscd --foreground --info --config "$3"' \
        sh "$work/no-usb-drivers" "$usb_drivers" "$1" "${PRIVATE_PCSCD_SERIAL:-0}" >"$2" 2>&1 &
    pcscd_pid=$!
    export PCSCLITE_CSOCK_NAME=/proc/$pcscd_pid/root/run/pcscd/pcscd.comm
    pcscd_up() { grep -q "daemon ready" "$pcscd_log" || ! kill -0 "$pcscd_pid" 2>/dev/null; }
    if ! wait_until 20 pcscd_up || ! kill -0 "$pcscd_pid" 2>/dev/null || [ ! -S "$PCSCLITE_CSOCK_NAME" ]; then
        echo "pcscd did not start:"; cat "$2"; return 1
    fi
}

stop_pcscd() {
    if [ -n "$pcscd_pid" ]; then kill "$pcscd_pid" 2>/dev/null; wait "$pcscd_pid" 2>/dev/null; fi
    pcscd_pid=""
}
