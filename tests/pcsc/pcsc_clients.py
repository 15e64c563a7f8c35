#!/usr/bin/python3
"""The driver through the real pcscd and pyscard, against one simulator per card kind.

Run by pcsc_daemon.sh, which starts the simulators and pcscd and sets PCSCLITE_CSOCK_NAME
and VMR410_PCSC_WORK (the folder with each reader's control file, trace and pid).
Verdicts follow PC/SC part 3 and ISO/IEC 7816-4: the ATRs, the pseudo-APDUs' status words
and the cards' own answers as their decks define them.
"""
import os
import re
import signal
import threading
import time
import unittest

from smartcard.Exceptions import CardConnectionException, NoCardException
from smartcard.System import readers
from smartcard.scard import (SCARD_E_TIMEOUT, SCARD_PROTOCOL_T0, SCARD_PROTOCOL_T1,
                             SCARD_RESET_CARD, SCARD_SHARE_SHARED,
                             SCARD_S_SUCCESS, SCARD_SCOPE_USER, SCARD_STATE_EMPTY,
                             SCARD_STATE_PRESENT, SCARD_STATE_UNAWARE, SCardEstablishContext,
                             SCardGetStatusChange, SCardReleaseContext)

WORK = os.environ["VMR410_PCSC_WORK"]
KINDS = ("mifare", "iso4", "dual", "typeb")

ATR = {
    "mifare": "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A",
    "iso4": "3B 86 80 01 4A 43 4F 50 33 31 13",  # historical bytes "JCOP31"
    "dual": "3B 81 80 01 80 80",
    "typeb": "3B 88 80 01 00 00 00 00 00 81 00 00 88",
}
# The default deck's second card is a MIFARE Classic 4K (card name 00 02).
ATR_4K = "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 02 00 00 00 00 69"
UID = {"mifare": "5E 82 D9 10", "iso4": "C7 19 6F 2B", "dual": "A4 3B 1C 72", "typeb": "3F 9A 52 E6"}
PPSE = "00 A4 04 00 0E 31 50 41 59 2E 53 59 53 2E 44 44 46 30 31 00"
PPSE_FCI = "6F 1A 84 0E 31 50 41 59 2E 53 59 53 2E 44 44 46 30 31 A5 08 88 01 01 5F 2D 02 65 6E"
FACTORY = "FF FF FF FF FF FF"
BLOCK_4 = "48 65 6C 6C 6F 2C 20 50 43 2F 53 43 21 00 00 00"
BLOCK_5 = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"


def b(text):
    return list(bytes.fromhex(text))


def h(data):
    return " ".join("%02X" % x for x in data)


def reader_name(kind):
    return "VMR410 %s" % kind


def find_reader(kind):
    for r in readers():
        if str(r).startswith(reader_name(kind) + " "):
            return r
    raise AssertionError("no reader for %s in %s" % (kind, [str(r) for r in readers()]))


def connect(kind, protocol=None):
    c = find_reader(kind).createConnection()
    if protocol is None:
        c.connect()
    else:
        c.connect(protocol)
    return c


def send(conn, apdu):
    data, sw1, sw2 = conn.transmit(b(apdu))
    return (h(data) + " " if data else "") + "%02X %02X" % (sw1, sw2)


def control(kind, line):
    with open(os.path.join(WORK, kind + ".control"), "a") as f:
        f.write(line + "\n")


def trace_lines(kind):
    with open(os.path.join(WORK, kind + ".trace")) as f:
        return f.read().splitlines()


class StateWatch:
    """SCardGetStatusChange on one reader: waits for a card to be there or not."""

    def __init__(self, kind):
        rv, self.ctx = SCardEstablishContext(SCARD_SCOPE_USER)
        assert rv == SCARD_S_SUCCESS
        self.name = str(find_reader(kind))
        rv, states = SCardGetStatusChange(self.ctx, 0, [(self.name, SCARD_STATE_UNAWARE)])
        assert rv == SCARD_S_SUCCESS
        self.state = states[0][1]

    def present(self):
        return bool(self.state & SCARD_STATE_PRESENT)

    def wait(self, present, timeout_s):
        """Seconds until the reader says present (or empty), or None after timeout_s."""
        start = time.monotonic()
        while (self.state & SCARD_STATE_PRESENT != 0) != present:
            left = timeout_s - (time.monotonic() - start)
            if left <= 0:
                return None
            rv, states = SCardGetStatusChange(self.ctx, int(left * 1000) + 1,
                                              [(self.name, self.state)])
            if rv == SCARD_E_TIMEOUT:
                return None
            assert rv == SCARD_S_SUCCESS, hex(rv)
            self.state = states[0][1]
        return time.monotonic() - start

    def close(self):
        SCardReleaseContext(self.ctx)


def wait_for(kind, present, timeout_s=10):
    w = StateWatch(kind)
    try:
        return w.wait(present, timeout_s)
    finally:
        w.close()


class Readers(unittest.TestCase):
    def test_every_reader_is_listed_and_no_bad_one(self):
        names = sorted(str(r) for r in readers())
        self.assertEqual([n.rsplit(" ", 2)[0] for n in names],
                         sorted(reader_name(k) for k in KINDS + ("default",)), names)

    def test_each_kind_gives_its_atr(self):
        for kind in KINDS:
            with self.subTest(kind=kind):
                c = connect(kind)
                self.assertEqual(h(c.getATR()), ATR[kind])
                c.disconnect()

    def test_connects_with_t0_or_t1_and_with_t1_alone(self):
        for kind in KINDS:
            for protocol in (SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_PROTOCOL_T1):
                with self.subTest(kind=kind, protocol=protocol):
                    c = connect(kind, protocol)
                    self.assertEqual(send(c, "FF CA 00 00 00"), UID[kind] + " 90 00")
                    c.disconnect()

    def test_reset_gives_the_atr_again_and_a_fresh_session(self):
        for kind in ("iso4", "typeb", "mifare"):
            with self.subTest(kind=kind):
                c = connect(kind)
                if kind == "mifare":
                    self.assertEqual(send(c, "FF 82 00 00 06 " + FACTORY), "90 00")
                    self.assertEqual(send(c, "FF 86 00 00 05 01 00 04 60 00"), "90 00")
                else:
                    self.assertEqual(send(c, PPSE), PPSE_FCI + " 90 00")
                c.reconnect(SCARD_PROTOCOL_T1, SCARD_SHARE_SHARED, SCARD_RESET_CARD)
                self.assertEqual(h(c.getATR()), ATR[kind])
                if kind == "mifare":
                    self.assertEqual(send(c, "FF B0 00 04 10"), "69 82", "the reset ended the authentication")
                else:
                    self.assertEqual(send(c, PPSE), PPSE_FCI + " 90 00")
                c.disconnect()

    def test_get_data_gives_uid_or_pupi_and_historical_bytes(self):
        for kind in KINDS:
            with self.subTest(kind=kind):
                c = connect(kind)
                self.assertEqual(send(c, "FF CA 00 00 00"), UID[kind] + " 90 00")
                self.assertEqual(send(c, "FF CA 00 00 04"), UID[kind] + " 90 00")
                self.assertEqual(send(c, "FF CA 00 00 02"), "6C 04")
                self.assertEqual(send(c, "FF CA 00 00 08"), UID[kind] + " 62 82")
                c.disconnect()
        c = connect("iso4")
        self.assertEqual(send(c, "FF CA 01 00 00"), "4A 43 4F 50 33 31 90 00")
        c.disconnect()
        for kind in ("mifare", "typeb"):
            c = connect(kind)
            self.assertEqual(send(c, "FF CA 01 00 00"), "6A 81", kind)
            c.disconnect()


class Mifare(unittest.TestCase):
    def setUp(self):
        self.c = connect("mifare")
        self.assertEqual(send(self.c, "FF 82 00 00 06 " + FACTORY), "90 00")

    def tearDown(self):
        self.c.disconnect()

    def auth(self, block, slot="00"):
        return send(self.c, "FF 86 00 00 05 01 00 %02X 60 %s" % (block, slot))

    def read(self, block):
        return send(self.c, "FF B0 00 %02X 10" % block)

    def test_block_round_trip_and_restore(self):
        self.assertEqual(self.auth(4), "90 00")
        self.assertEqual(self.read(4), BLOCK_4 + " 90 00")
        self.assertEqual(self.read(5), BLOCK_5 + " 90 00")
        new = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"
        self.assertEqual(send(self.c, "FF D6 00 05 10 " + new), "90 00")
        self.assertEqual(self.read(5), new + " 90 00")
        self.assertEqual(send(self.c, "FF D6 00 05 10 " + BLOCK_5), "90 00")
        self.assertEqual(self.read(5), BLOCK_5 + " 90 00")

    def test_wrong_key_gives_6300_and_the_right_key_then_works(self):
        self.assertEqual(send(self.c, "FF 82 00 01 06 00 00 00 00 00 00"), "90 00")
        self.assertEqual(self.auth(4, "01"), "63 00")
        self.assertEqual(self.read(4), "69 82")
        self.assertEqual(self.auth(4, "00"), "90 00")
        self.assertEqual(self.read(4), BLOCK_4 + " 90 00")
        # Sector 2 has a key of its own.
        self.assertEqual(self.auth(8), "63 00")
        self.assertEqual(send(self.c, "FF 82 00 01 06 A0 A1 A2 A3 A4 A5"), "90 00")
        self.assertEqual(self.auth(8, "01"), "90 00")
        self.assertEqual(self.read(8), "53 45 43 54 4F 52 20 32 00 00 00 00 00 00 00 00 90 00")

    def test_refused_operations_give_error_words_and_change_nothing(self):
        zeros = " ".join(["00"] * 16)
        self.assertEqual(self.read(4), "69 82", "nothing authenticated")
        self.assertEqual(self.auth(4), "90 00")
        cases = [
            ("FF B0 00 08 10", "69 82"),  # another sector
            ("FF D6 00 08 10 " + zeros, "69 82"),
            ("FF 86 00 00 05 01 00 04 61 00", "69 86"),  # key B
            ("FF B0 00 04 08", "67 00"),  # wrong Le
            ("FF B0 00 04", "67 00"),
            ("FF CA 00 00", "67 00"),
            ("FF 86 00 00 04 01 00 04 60", "67 00"),
            ("FF 82 00 05 06 " + FACTORY, "69 88"),
            ("FF 82 00 00 05 FF FF FF FF FF", "69 89"),
            ("FF 86 00 00 05 01 00 04 60 07", "69 88"),
            ("FF 44 00 00 00", "6A 81"),
            ("FF B0 01 04 10", "6B 00"),
            (PPSE, "6A 81"),  # no ISO/IEC 14443-4: no APDUs
        ]
        for apdu, sw in cases:
            self.assertEqual(send(self.c, apdu), sw, apdu)
        self.assertEqual(self.read(4), BLOCK_4 + " 90 00", "the session went on")
        # Block 0 is the card's to refuse (manufacturer data).
        self.assertEqual(self.auth(0), "90 00")
        block0 = self.read(0)
        self.assertTrue(block0.startswith(UID["mifare"]), block0)
        self.assertEqual(send(self.c, "FF D6 00 00 10 " + zeros), "63 00")
        self.assertEqual(self.read(0), block0, "block 0 as it was, the session put back")
        self.assertEqual(self.auth(4), "90 00")
        self.assertEqual(self.read(4), BLOCK_4 + " 90 00")


class Apdus(unittest.TestCase):
    def test_payment_directory_then_more_apdus_in_the_connection(self):
        for kind in ("iso4", "dual", "typeb"):
            with self.subTest(kind=kind):
                c = connect(kind)
                self.assertEqual(send(c, PPSE), PPSE_FCI + " 90 00")
                self.assertEqual(send(c, "00 A4 04 00 05 A0 00 00 00 99 00"), "6A 82")
                self.assertEqual(send(c, "00 B2 01 0C 00"), "6D 00")
                self.assertEqual(send(c, PPSE), PPSE_FCI + " 90 00")
                c.disconnect()
        c = connect("iso4")
        self.assertEqual(send(c, "00 A4 04 00 07 A0 00 00 00 04 10 10 00"),
                         "6F 0B 84 07 A0 00 00 00 04 10 10 A5 00 90 00")
        c.disconnect()

    def test_dual_card_serves_apdus_and_mifare_in_one_connection(self):
        c = connect("dual")
        self.assertEqual(send(c, PPSE), PPSE_FCI + " 90 00")
        self.assertEqual(send(c, "FF 82 00 00 06 " + FACTORY), "90 00")
        self.assertEqual(send(c, "FF 86 00 00 05 01 00 04 60 00"), "90 00")
        self.assertEqual(send(c, "FF B0 00 04 10"), "44 55 41 4C" + " 00" * 12 + " 90 00")
        self.assertEqual(send(c, PPSE), PPSE_FCI + " 90 00")
        c.disconnect()


ACTIVATION = re.compile(r"PC->RD .*  (WUPA|REQA|SELECT|RATS|ATTRIB|DESELECT|HLTA|HLTB|WUPB)\b")


class Sessions(unittest.TestCase):
    def test_idle_iso4_session_is_left_alone(self):
        c = connect("iso4")
        self.assertEqual(send(c, PPSE), PPSE_FCI + " 90 00")
        before = len(trace_lines("iso4"))
        time.sleep(5)
        self.assertEqual(send(c, "00 B2 01 0C 00"), "6D 00")
        between = trace_lines("iso4")[before:]
        self.assertTrue(any("EXCHANGE" in line for line in between), between)
        self.assertEqual([l for l in between if ACTIVATION.search(l)], [],
                         "the session was disturbed while idle")
        c.disconnect()

    def test_idle_mifare_session_keeps_its_authentication(self):
        c = connect("mifare")
        self.assertEqual(send(c, "FF 82 00 00 06 " + FACTORY), "90 00")
        self.assertEqual(send(c, "FF 86 00 00 05 01 00 04 60 00"), "90 00")
        time.sleep(5)
        self.assertEqual(send(c, "FF B0 00 04 10"), BLOCK_4 + " 90 00")
        c.disconnect()


class Presence(unittest.TestCase):
    def cycle(self, kind, watch):
        control(kind, "remove 1")
        gone = watch.wait(False, 5)
        control(kind, "add 1")
        back = watch.wait(True, 5)
        return gone, back

    def test_removal_and_insertion_seen_within_a_second(self):
        for kind in KINDS:
            with self.subTest(kind=kind):
                w = StateWatch(kind)
                self.assertIsNotNone(w.wait(True, 5), "card not there to begin with")
                for _ in range(3):
                    gone, back = self.cycle(kind, w)
                    self.assertIsNotNone(gone, "removal not seen in 5 s")
                    self.assertIsNotNone(back, "insertion not seen in 5 s")
                    self.assertLess(gone, 1.0)
                    self.assertLess(back, 1.0)
                w.close()

    def test_removed_card_in_use_errs_and_is_seen_removed(self):
        c = connect("iso4")
        self.assertEqual(send(c, PPSE), PPSE_FCI + " 90 00")
        w = StateWatch("iso4")
        control("iso4", "remove 1")
        time.sleep(0.2)
        start = time.monotonic()
        with self.assertRaises((CardConnectionException, NoCardException)):
            send(c, PPSE)
        self.assertLess(time.monotonic() - start, 5)
        gone = w.wait(False, 5)
        self.assertIsNotNone(gone)
        self.assertLess(gone, 1.0)
        control("iso4", "add 1")
        self.assertIsNotNone(w.wait(True, 5))
        w.close()
        try:
            c.disconnect()
        except Exception:
            pass
        c = connect("iso4")
        self.assertEqual(send(c, PPSE), PPSE_FCI + " 90 00")
        c.disconnect()


class SeveralCards(unittest.TestCase):
    """The simulator's default deck: the slot holds the card anticollision selects first."""

    def card(self):
        c = connect("default")
        got = (h(c.getATR()), send(c, "FF CA 00 00 00"))
        c.disconnect()
        return got

    def test_the_first_card_leaving_brings_the_next(self):
        card_1 = (ATR["dual"], "A4 3B 1C 72 90 00")
        card_2 = (ATR_4K, "5E 82 D9 10 90 00")
        self.assertEqual(self.card(), card_1)
        w = StateWatch("default")
        for line, then in (("remove 1", card_2), ("add 1", card_1)):
            counter = w.state >> 16
            control("default", line)
            start = time.monotonic()
            # pcscd counts each removal and insertion in the high half of the state.
            while (w.state >> 16) < counter + 2 and time.monotonic() - start < 5:
                rv, states = SCardGetStatusChange(w.ctx, 5000, [(w.name, w.state)])
                self.assertIn(rv, (SCARD_S_SUCCESS, SCARD_E_TIMEOUT))
                if rv == SCARD_S_SUCCESS:
                    w.state = states[0][1]
            self.assertLess(time.monotonic() - start, 1.0, line + ": no removal and insertion within 1 s")
            self.assertTrue(w.present())
            self.assertEqual(self.card(), then, line)
        w.close()


class ZzSimulatorKilled(unittest.TestCase):
    """Last: the Type B reader's simulator is gone afterwards."""

    def test_killed_mid_transmit_errs_and_pcscd_goes_on(self):
        c = connect("typeb")
        self.assertEqual(send(c, PPSE), PPSE_FCI + " 90 00")
        outcome = {}

        def loop():
            try:
                for _ in range(100000):
                    send(c, PPSE)
                outcome["result"] = "no error"
            except Exception as e:  # the error pyscard raises for the failed transmit
                outcome["result"] = "error"
                outcome["at"] = time.monotonic()

        t = threading.Thread(target=loop, daemon=True)
        t.start()
        time.sleep(0.5)
        with open(os.path.join(WORK, "typeb.pid")) as f:
            os.kill(int(f.read()), signal.SIGKILL)
        killed = time.monotonic()
        t.join(10)
        self.assertFalse(t.is_alive(), "the transmit hung")
        self.assertEqual(outcome.get("result"), "error")
        self.assertLess(outcome["at"] - killed, 5)
        other = connect("iso4")
        self.assertEqual(send(other, PPSE), PPSE_FCI + " 90 00")
        other.disconnect()


if __name__ == "__main__":
    unittest.main(verbosity=2)
