#!/usr/bin/python3
"""The driver's figures through pcscd and pyscard, one "NAME VALUE UNIT" a line.

Usage: pcsc_bench.py READER_NAME CONTROL_FILE
  pcsc_read_binary_p50         16-byte READ BINARY of an authenticated block, p50 of 1000
  pcsc_read_1000_errors        READ BINARY answers other than 16 bytes and 90 00 among them
  pcsc_read_1000_growth        p50 of the last 100 over p50 of the first 100
  pcsc_select_p50              the payment-directory SELECT, p50 of 300
  pcsc_insertion_p99 / _removal_p99 / _p50  from "add 1" / "remove 1" written to the
                               simulator's control file to SCardGetStatusChange's event
"""
import statistics
import sys
import time

from smartcard.System import readers
from smartcard.scard import (SCARD_S_SUCCESS, SCARD_SCOPE_USER, SCARD_STATE_PRESENT,
                             SCARD_STATE_UNAWARE, SCardEstablishContext, SCardGetStatusChange,
                             SCardReleaseContext)

name, control = sys.argv[1], sys.argv[2]
KEY = [0xFF, 0x82, 0x00, 0x00, 0x06] + [0xFF] * 6
AUTH = [0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x00]
READ = [0xFF, 0xB0, 0x00, 0x04, 0x10]
PPSE = [0x00, 0xA4, 0x04, 0x00, 0x0E] + list(b"1PAY.SYS.DDF01") + [0x00]


def pick(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(q * len(s)))]


def figure(n, v, unit):
    print(f"{n} {v:.3f} {unit}", flush=True)


reader = next(r for r in readers() if str(r).startswith(name + " "))
c = reader.createConnection()
c.connect()
for apdu in (KEY, AUTH):
    _, sw1, sw2 = c.transmit(apdu)
    assert (sw1, sw2) == (0x90, 0x00), (apdu, sw1, sw2)
ms, errors = [], 0
for _ in range(1000):
    t = time.perf_counter()
    data, sw1, sw2 = c.transmit(READ)
    ms.append((time.perf_counter() - t) * 1000)
    errors += len(data) != 16 or (sw1, sw2) != (0x90, 0x00)
figure("pcsc_read_binary_p50", statistics.median(ms), "ms")
figure("pcsc_read_binary_p99", pick(ms, 0.99), "ms")
figure("pcsc_read_1000_errors", errors, "count")
figure("pcsc_read_1000_growth", statistics.median(ms[-100:]) / statistics.median(ms[:100]), "ratio")
c.transmit(PPSE)  # the card's ISO/IEC 14443-4 layer starts here, once
ms = []
for _ in range(300):
    t = time.perf_counter()
    data, sw1, sw2 = c.transmit(PPSE)
    ms.append((time.perf_counter() - t) * 1000)
    assert (sw1, sw2) == (0x90, 0x00), (sw1, sw2)
figure("pcsc_select_p50", statistics.median(ms), "ms")
c.disconnect()

rv, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
rv, states = SCardGetStatusChange(ctx, 0, [(str(reader), SCARD_STATE_UNAWARE)])
state = states[0][1]


def seen(present, limit_s=5):
    global state
    start = time.monotonic()
    while bool(state & SCARD_STATE_PRESENT) != present:
        left = limit_s - (time.monotonic() - start)
        if left <= 0:
            return limit_s * 1000
        rv, states = SCardGetStatusChange(ctx, int(left * 1000) + 1, [(str(reader), state)])
        if rv != SCARD_S_SUCCESS:
            return limit_s * 1000
        state = states[0][1]
    return (time.monotonic() - start) * 1000


inserted, removed = [], []
for i in range(60):
    for line, present, out in (("remove 1", False, removed), ("add 1", True, inserted)):
        time.sleep(0.05 + (i % 7) * 0.05)  # events at every phase of the poll
        with open(control, "a") as f:
            f.write(line + "\n")
        out.append(seen(present))
SCardReleaseContext(ctx)
figure("pcsc_insertion_p50", statistics.median(inserted), "ms")
figure("pcsc_insertion_p99", pick(inserted, 0.99), "ms")
figure("pcsc_removal_p50", statistics.median(removed), "ms")
figure("pcsc_removal_p99", pick(removed, 0.99), "ms")
