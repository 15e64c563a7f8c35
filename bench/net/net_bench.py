#!/usr/bin/python3
"""The module over the network: vmr410 through ser2net on 127.0.0.1 at 115200, beside
pyserial's own rfc2217:// client doing the same exchanges against the same server, and
beside the same script on the simulator's pty. One figure a line, "NAME VALUE UNIT":

  net_pty_per_command          the 200-command script (WUPA, SELECT, HLTA in turn) on the pty,
                               per command: a run of 203 less a run of 3, over 200
  net_rfc2217_per_command      the same through ser2net, telnet(rfc2217),tcp(nodelay),
                               chardelay: false
  net_socket_per_command       the same over socket:// (tcp(nodelay), chardelay: false)
  net_pyserial_per_command     pyserial's rfc2217:// client, the same 200 exchanges (write
                               the frame, read its answer whole) on the same server
  net_rfc2217_vs_pyserial      the ratio of the two (target <= 1.1)
  net_rfc2217_vs_pty           rfc2217:// beside the pty (target <= 1.3)
  net_ser2net_{defaults,no_nodelay,no_chardelay_off}_roundtrip  the mean WUPA/SELECT/HLTA
                               round trip (vmr410 --json) under other ser2net options, beside
  net_ser2net_recommended_roundtrip  the YAML the README gives

Usage: net_bench.py BUILD   (BUILD holds vmr410 and vmr410sim; needs ser2net, python3-serial)
"""
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1]
VMR410 = os.path.join(BUILD, "vmr410")
SIM = os.path.join(BUILD, "vmr410sim")
CYCLE = ["wupa", "select", "hlta"]
FRAMES = {"wupa": bytes([2, 1, 0x22, 0xDC]), "select": bytes([2, 1, 0x24, 0xDA]), "hlta": bytes([2, 1, 0x23, 0xDB])}
work = tempfile.mkdtemp(prefix="vmr410-netbench-")
started = []


def stop_all():
    for p in reversed(started):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
    subprocess.run(["rm", "-rf", work])


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def listening(port):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        return False
    except OSError:
        return True
    finally:
        s.close()


def simulator(name):
    link = os.path.join(work, name + ".tty")
    p = subprocess.Popen([SIM, "--link", link], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    started.append(p)
    for _ in range(200):
        if os.path.exists(link):
            return os.path.realpath(link)
        time.sleep(0.01)
    raise SystemExit("net_bench: the simulator made no link")


def ser2net(name, accepter, options):
    device = simulator(name)
    port = free_port()
    yaml = os.path.join(work, name + ".yaml")
    with open(yaml, "w") as f:
        f.write("%%YAML 1.1\n---\nconnection: &%s\n    accepter: %s,127.0.0.1,%d\n"
                "    connector: serialdev,%s,115200n81,local\n    options:\n      mdns: false\n"
                % (name, accepter, port, device))
        for line in options:
            f.write("      %s\n" % line)
    p = subprocess.Popen(["ser2net", "-n", "-d", "-u", "-P", os.path.join(work, name + ".pid"), "-c", yaml],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.append(p)
    for _ in range(200):
        if listening(port):
            return port
        time.sleep(0.01)
    raise SystemExit("net_bench: ser2net did not listen")


def script(n):
    path = os.path.join(work, "script%d.txt" % n)
    with open(path, "w") as f:
        f.write("\n".join(CYCLE[i % 3] for i in range(n)) + "\n")
    return path


def wall(args):
    start = time.perf_counter()
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise SystemExit("net_bench: %s failed: %s%s" % (" ".join(args), r.stdout.decode()[-300:], r.stderr.decode()))
    return time.perf_counter() - start


def per_command(port, runs=5):
    """The script's time per command, program start and end taken off; median of runs. Both
    runs end with HLTA, so each begins with the same field."""
    long_script, short_script = script(203), script(3)
    times = []
    for _ in range(runs):
        long = wall([VMR410, "-p", port, "-b", "115200", "script", long_script])
        short = wall([VMR410, "-p", port, "-b", "115200", "script", short_script])
        times.append((long - short) * 1000 / 200)
    return statistics.median(times)


def roundtrip(port, n=60):
    """The mean round trip vmr410 reports (write to the answer's last byte)."""
    r = subprocess.run([VMR410, "-p", port, "-b", "115200", "--json", "script", script(n)],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    ms = [json.loads(l)["ms"] for l in r.stdout.decode().splitlines() if l.startswith('{"command"')]
    if len(ms) != n:
        raise SystemExit("net_bench: the round-trip run failed: %s" % r.stderr.decode())
    return statistics.mean(ms)


def pyserial(port, runs=5):
    """pyserial's rfc2217:// client: the same 200 exchanges (after a first), per command."""
    import serial
    times = []
    for _ in range(runs):
        # ign_set_control: a server on a pty never confirms DTR and RTS, and pyserial would
        # wait for that (vmr410 does not wait for those two).
        s = serial.serial_for_url("rfc2217://127.0.0.1:%d?ign_set_control" % port, baudrate=115200, timeout=1)
        commands = [CYCLE[i % 3] for i in range(204)]

        def exchange(word):
            s.write(FRAMES[word])
            head = s.read(2)
            if len(head) != 2:
                raise SystemExit("net_bench: pyserial: no answer to %s" % word)
            if len(s.read(head[1] + 1)) != head[1] + 1:
                raise SystemExit("net_bench: pyserial: a short answer to %s" % word)

        for word in commands[:3]:
            exchange(word)
        start = time.perf_counter()
        for word in commands[3:203]:
            exchange(word)
        times.append((time.perf_counter() - start) * 1000 / 200)
        exchange(commands[203])
        s.close()
        time.sleep(0.1)
    return statistics.median(times)


try:
    pty = simulator("pty")
    recommended = ser2net("recommended", "telnet(rfc2217),tcp(nodelay)", ["chardelay: false"])
    raw = ser2net("raw", "tcp(nodelay)", ["chardelay: false"])
    py_server = ser2net("pyserial", "telnet(rfc2217),tcp(nodelay)", ["chardelay: false"])
    url = "rfc2217://127.0.0.1:%d" % recommended
    # In turn, so that the machine's load falls on each alike.
    pty_ms = per_command(pty)
    rfc_ms = per_command(url)
    py_ms = pyserial(py_server)
    socket_ms = per_command("socket://127.0.0.1:%d" % raw)
    print("net_pty_per_command %.3f ms" % pty_ms)
    print("net_rfc2217_per_command %.3f ms" % rfc_ms)
    print("net_socket_per_command %.3f ms" % socket_ms)
    print("net_pyserial_per_command %.3f ms" % py_ms)
    print("net_rfc2217_vs_pyserial %.3f x" % (rfc_ms / py_ms))
    print("net_rfc2217_vs_pty %.3f x" % (rfc_ms / pty_ms))
    configs = [
        ("recommended", "telnet(rfc2217),tcp(nodelay)", ["chardelay: false"]),
        ("defaults", "telnet(rfc2217)", []),
        ("no_nodelay", "telnet(rfc2217)", ["chardelay: false"]),
        ("no_chardelay_off", "telnet(rfc2217),tcp(nodelay)", []),
    ]
    for name, accepter, options in configs:
        port = ser2net("c_" + name, accepter, options)
        print("net_ser2net_%s_roundtrip %.3f ms" % (name, roundtrip("rfc2217://127.0.0.1:%d" % port)))
    status = 0
    if rfc_ms > 1.1 * py_ms:
        print("FAIL: net_rfc2217_per_command %.3f ms > 1.1 x pyserial's %.3f ms" % (rfc_ms, py_ms), file=sys.stderr)
        status = 1
    if rfc_ms > 1.3 * pty_ms:
        print("FAIL: net_rfc2217_per_command %.3f ms > 1.3 x the pty's %.3f ms" % (rfc_ms, pty_ms), file=sys.stderr)
        status = 1
finally:
    stop_all()
# The targets (<= 1.1 x pyserial, <= 1.3 x the pty) are bench/figures.py's.
