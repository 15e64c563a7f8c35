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
import subprocess
import sys
import threading
import time
import unittest

from smartcard.Exceptions import CardConnectionException, NoCardException
from smartcard.System import readers
from smartcard.scard import (SCARD_ATTR_ATR_STRING, SCARD_ATTR_CHANNEL_ID,
                             SCARD_ATTR_ICC_INTERFACE_STATUS, SCARD_ATTR_ICC_PRESENCE,
                             SCARD_ATTR_MAXINPUT, SCARD_ATTR_VENDOR_IFD_TYPE,
                             SCARD_ATTR_VENDOR_IFD_VERSION, SCARD_ATTR_VENDOR_NAME,
                             SCARD_E_NO_SMARTCARD, SCARD_E_TIMEOUT, SCARD_LEAVE_CARD,
                             SCARD_PROTOCOL_T0, SCARD_PROTOCOL_T1, SCARD_RESET_CARD,
                             SCARD_SHARE_SHARED, SCARD_S_SUCCESS, SCARD_SCOPE_USER,
                             SCARD_STATE_EMPTY, SCARD_STATE_PRESENT, SCARD_STATE_UNAWARE,
                             SCARD_UNPOWER_CARD, SCARD_W_REMOVED_CARD, SCardConnect,
                             SCardDisconnect, SCardEstablishContext, SCardGetAttrib,
                             SCardGetStatusChange, SCardReconnect, SCardReleaseContext,
                             SCardTransmit)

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
                         sorted(reader_name(k) for k in KINDS + ("default", "silent", "stall")), names)

    def test_attributes_of_the_reader_and_its_card(self):
        """What OpenSC and other clients ask at every connect: answered, each within its buffer."""
        rv, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
        self.assertEqual(rv, SCARD_S_SUCCESS)
        rv, card, _ = SCardConnect(ctx, str(find_reader("iso4")), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1)
        self.assertEqual(rv, SCARD_S_SUCCESS)
        got = {}
        for name, tag in (("vendor", SCARD_ATTR_VENDOR_NAME), ("type", SCARD_ATTR_VENDOR_IFD_TYPE),
                          ("version", SCARD_ATTR_VENDOR_IFD_VERSION), ("maxinput", SCARD_ATTR_MAXINPUT),
                          ("presence", SCARD_ATTR_ICC_PRESENCE), ("interface", SCARD_ATTR_ICC_INTERFACE_STATUS),
                          ("channel", SCARD_ATTR_CHANNEL_ID), ("atr", SCARD_ATTR_ATR_STRING)):
            rv, value = SCardGetAttrib(card, tag)
            self.assertEqual(rv, SCARD_S_SUCCESS, "%s: %x" % (name, rv & 0xFFFFFFFF))
            got[name] = bytes(value)
        SCardDisconnect(card, SCARD_LEAVE_CARD)
        SCardReleaseContext(ctx)
        self.assertTrue(got["vendor"].endswith(b"\0") and len(got["vendor"]) > 1, got["vendor"])
        self.assertTrue(got["type"].endswith(b"\0") and len(got["type"]) > 1, got["type"])
        self.assertEqual(len(got["version"]), 4)
        self.assertEqual(int.from_bytes(got["maxinput"], "little"), 254, "the longest APDU EXCHANGE carries")
        self.assertEqual(got["presence"], b"\x02", "a card is present")
        self.assertEqual(got["interface"], b"\x01", "and active")
        self.assertEqual(int.from_bytes(got["channel"], "little") >> 16, 1, "a serial line")
        self.assertEqual(h(got["atr"]), ATR["iso4"])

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


CARD_1 = (ATR["dual"], "A4 3B 1C 72 90 00")
CARD_2 = (ATR_4K, "5E 82 D9 10 90 00")
DEFAULT_KEY = "3C 5A 7E 91 B4 D2"  # the default deck's key A
DEFAULT_BLOCK_1 = "56 4D 52 34 31 30 20 64 65 6D 6F 20 63 61 72 64"


def events(watch, until_count, timeout_s):
    """Follows the reader's state until pcscd has counted until_count removals and
    insertions (the high half of the state) or timeout_s passed; the count then."""
    start = time.monotonic()
    while (watch.state >> 16) < until_count:
        left = timeout_s - (time.monotonic() - start)
        if left <= 0:
            break
        rv, states = SCardGetStatusChange(watch.ctx, int(left * 1000) + 1, [(watch.name, watch.state)])
        assert rv in (SCARD_S_SUCCESS, SCARD_E_TIMEOUT), hex(rv)
        if rv == SCARD_S_SUCCESS:
            watch.state = states[0][1]
    return watch.state >> 16


class SeveralCards(unittest.TestCase):
    """The simulator's default deck: the slot takes the card anticollision selects first
    and keeps to it while other cards come and go."""

    def card(self):
        c = connect("default")
        got = (h(c.getATR()), send(c, "FF CA 00 00 00"))
        c.disconnect()
        return got

    def test_the_first_card_leaving_brings_the_next_and_its_return_leaves_it(self):
        self.assertEqual(self.card(), CARD_1)
        w = StateWatch("default")
        counter = w.state >> 16
        control("default", "remove 1")
        start = time.monotonic()
        self.assertGreaterEqual(events(w, counter + 2, 5), counter + 2)
        # Two of pcscd's polls, 400 ms apart, and the probes: behind a 16 ms latency timer
        # (--pace latency) 20 ms a command.
        self.assertLess(time.monotonic() - start, 1.5, "remove 1: no removal and insertion within 1.5 s")
        self.assertTrue(w.present())
        self.assertEqual(self.card(), CARD_2)
        counter = w.state >> 16
        control("default", "add 1")
        self.assertEqual(events(w, counter + 1, 2), counter, "add 1 disturbed the reader's card")
        self.assertEqual(self.card(), CARD_2)
        control("default", "remove 2")  # back as it was: card 1 is the reader's
        self.assertGreaterEqual(events(w, counter + 2, 5), counter + 2)
        self.assertEqual(self.card(), CARD_1)
        control("default", "add 2")
        w.close()

    def test_mifare_then_apdus_on_the_dual_card(self):
        c = connect("default")
        self.assertEqual(send(c, "FF 82 00 00 06 " + DEFAULT_KEY), "90 00")
        self.assertEqual(send(c, "FF 86 00 00 05 01 00 01 60 00"), "90 00")
        self.assertEqual(send(c, "FF B0 00 01 10"), DEFAULT_BLOCK_1 + " 90 00")
        self.assertEqual(send(c, PPSE), PPSE_FCI + " 90 00", "the SELECT reached another card")
        self.assertEqual(send(c, "FF 86 00 00 05 01 00 01 60 00"), "90 00")
        self.assertEqual(send(c, "FF B0 00 01 10"), DEFAULT_BLOCK_1 + " 90 00")
        c.disconnect()

    def test_an_idle_mifare_session_is_not_reported_removed(self):
        c = connect("default")
        w = StateWatch("default")
        counter = w.state >> 16
        self.assertEqual(send(c, "FF 82 00 00 06 " + DEFAULT_KEY), "90 00")
        self.assertEqual(send(c, "FF 86 00 00 05 01 00 01 60 00"), "90 00")
        self.assertEqual(events(w, counter + 1, 2.5), counter, "a removal was reported")
        self.assertEqual(send(c, "FF B0 00 01 10"), DEFAULT_BLOCK_1 + " 90 00")
        w.close()
        c.disconnect()

    def test_other_cards_coming_and_going_during_use(self):
        c = connect("default")
        w = StateWatch("default")
        counter = w.state >> 16
        self.assertEqual(send(c, PPSE), PPSE_FCI + " 90 00")
        for line in ("remove 2", "remove 3", "add 2", "remove 4", "add 3", "add 4"):
            control("default", line)
            time.sleep(0.5)
            self.assertEqual(send(c, "FF 82 00 00 06 " + DEFAULT_KEY), "90 00", line)
            self.assertEqual(send(c, "FF 86 00 00 05 01 00 01 60 00"), "90 00", line)
            self.assertEqual(send(c, "FF B0 00 01 10"), DEFAULT_BLOCK_1 + " 90 00", line)
            self.assertEqual(send(c, PPSE), PPSE_FCI + " 90 00", line)
        self.assertEqual(events(w, counter + 1, 1), counter, "the reader's card was reported gone")
        w.close()
        c.disconnect()

    def test_unpowered_through_another_handle_then_used(self):
        rv, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
        name = str(find_reader("default"))
        rv, mine, protocol = SCardConnect(ctx, name, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1)
        self.assertEqual(rv, SCARD_S_SUCCESS)
        rv, other, _ = SCardConnect(ctx, name, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1)
        self.assertEqual(rv, SCARD_S_SUCCESS)
        self.assertEqual(SCardDisconnect(other, SCARD_UNPOWER_CARD), SCARD_S_SUCCESS)
        rv, protocol = SCardReconnect(mine, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD)
        rv, answer = SCardTransmit(mine, protocol, b(PPSE))
        self.assertEqual(rv, SCARD_S_SUCCESS, hex(rv & 0xFFFFFFFF))
        self.assertEqual(h(answer), PPSE_FCI + " 90 00")
        SCardDisconnect(mine, SCARD_LEAVE_CARD)
        SCardReleaseContext(ctx)
        w = StateWatch("default")
        self.assertTrue(w.present(), "the reader shows no card")
        w.close()
        start = time.monotonic()
        while True:
            try:
                got = self.card()
                break
            except CardConnectionException:
                if time.monotonic() - start > 20:
                    raise
                time.sleep(0.5)
        print("\nconnect works again after %.1f s" % (time.monotonic() - start))
        self.assertEqual(got, CARD_1)

    def test_a_card_gone_is_answered_as_gone_and_seen_back(self):
        rv, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
        name = str(find_reader("default"))
        for attempt in range(4):
            with self.subTest(attempt=attempt):
                rv, card, protocol = SCardConnect(ctx, name, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1)
                self.assertEqual(rv, SCARD_S_SUCCESS, hex(rv & 0xFFFFFFFF))
                self.assertEqual(SCardTransmit(card, protocol, b("FF 82 00 00 06 " + DEFAULT_KEY))[1], [0x90, 0])
                self.assertEqual(SCardTransmit(card, protocol, b("FF 86 00 00 05 01 00 01 60 00"))[1], [0x90, 0])
                control("default", "remove 1")
                time.sleep(0.1)
                rv, answer = SCardTransmit(card, protocol, b("FF B0 00 01 10"))
                # Not a refusal (63 00): the transmit itself says the card is not there.
                self.assertIn(rv & 0xFFFFFFFF, (SCARD_E_NO_SMARTCARD & 0xFFFFFFFF, SCARD_W_REMOVED_CARD & 0xFFFFFFFF),
                              "rv %x answer %s" % (rv & 0xFFFFFFFF, h(answer)))
                # Back within a poll: the reader must not stay empty.
                time.sleep(0.1 * attempt)
                control("default", "add 1")
                SCardDisconnect(card, SCARD_LEAVE_CARD)
                start = time.monotonic()
                while time.monotonic() - start < 3:
                    rv, card, protocol = SCardConnect(ctx, name, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1)
                    if rv == SCARD_S_SUCCESS:
                        break
                    time.sleep(0.1)
                self.assertEqual(rv, SCARD_S_SUCCESS, "the reader stayed empty: %x" % (rv & 0xFFFFFFFF))
                rv, answer = SCardTransmit(card, protocol, b("FF CA 00 00 00"))
                # Card 1, or card 2 when a poll came between the removal and the return.
                self.assertIn(h(answer), (CARD_1[1], CARD_2[1]))
                SCardDisconnect(card, SCARD_LEAVE_CARD)
                if h(answer) == CARD_2[1]:
                    control("default", "remove 2")
                    self.assertIsNotNone(wait_for("default", False, 5))
                    control("default", "add 2")
                    self.assertIsNotNone(wait_for("default", True, 5))
        SCardReleaseContext(ctx)
        self.assertEqual(self.card(), CARD_1)


class ReadersApart(unittest.TestCase):
    """One reader on a silent line, one whose module stops mid-call: the others go on."""

    def get_data_ms(self, conn, n):
        times = []
        for _ in range(n):
            start = time.monotonic()
            self.assertEqual(send(conn, "FF CA 00 00 00"), UID["iso4"] + " 90 00")
            times.append((time.monotonic() - start) * 1000)
        return times

    def test_a_stalled_reader_holds_up_no_other(self):
        healthy = connect("iso4")
        # pcscd polls the silent reader all the while: each poll waits out its time-out.
        times = self.get_data_ms(healthy, 200)
        print("\nGET DATA beside a silent reader: mean %.1f ms, worst %.1f ms (200 calls)"
              % (sum(times) / len(times), max(times)))
        stall = connect("stall")
        self.assertEqual(send(stall, PPSE), PPSE_FCI + " 90 00")
        with open(os.path.join(WORK, "stall.pid")) as f:
            pid = int(f.read())
        os.kill(pid, signal.SIGSTOP)
        span = {}

        def stalled():
            span["from"] = time.monotonic()
            try:
                send(stall, PPSE)
                span["answer"] = True
            except Exception:
                pass
            span["to"] = time.monotonic()

        t = threading.Thread(target=stalled)
        try:
            t.start()
            done = []
            while t.is_alive():
                self.get_data_ms(healthy, 1)
                done.append(time.monotonic())
            t.join()
        finally:
            os.kill(pid, signal.SIGCONT)
        self.assertNotIn("answer", span, "a stopped module answered")
        waited = span["to"] - span["from"]
        self.assertGreater(waited, 2.0, "the stalled transmit did not wait out its time-out")
        # Calls on the healthy reader that ended while the stalled one was surely waiting.
        during = [d for d in done if span["from"] + 0.5 < d < span["to"] - 0.5]
        print("GET DATA calls done while another reader's transmit waited %.1f s: %d" % (waited, len(during)))
        self.assertGreater(len(during), 0, "the healthy reader waited behind the stalled one")
        for c in (healthy, stall):
            try:
                c.disconnect()
            except Exception:
                pass


RESTARTED = []  # simulators a test started; pcsc_daemon.sh stops them by their pid files


class ZyModuleRestarted(unittest.TestCase):
    """The MIFARE reader's module restarted on the same link while a client holds the card."""

    def test_a_handle_held_across_a_restart_gets_the_card_again(self):
        rv, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
        rv, card, protocol = SCardConnect(ctx, str(find_reader("mifare")), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1)
        self.assertEqual(rv, SCARD_S_SUCCESS)

        def send_raw(apdu):
            rv, answer = SCardTransmit(card, protocol, b(apdu))
            return rv, h(answer)

        self.assertEqual(send_raw("FF 82 00 00 06 " + FACTORY), (SCARD_S_SUCCESS, "90 00"))
        self.assertEqual(send_raw("FF 86 00 00 05 01 00 04 60 00"), (SCARD_S_SUCCESS, "90 00"))
        pid_file = os.path.join(WORK, "mifare.pid")
        with open(pid_file) as f:
            os.kill(int(f.read()), signal.SIGTERM)
        time.sleep(0.5)
        link = os.path.join(WORK, "mifare.tty")
        sim = subprocess.Popen(
            [os.environ["VMR410_PCSC_SIM"], "--deck", os.path.join(os.path.dirname(__file__), "decks", "mifare.json"),
             "--link", link, "--control", os.path.join(WORK, "mifare.control")]
            + os.environ.get("VMR410_TEST_SIM_ARGS", "").split(),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        RESTARTED.append(sim)
        with open(pid_file, "w") as f:
            f.write(str(sim.pid))  # the script's trap stops it
        start = time.monotonic()
        while not os.path.exists(link) and time.monotonic() - start < 10:
            time.sleep(0.05)
        # The session went with the old module: the next command errs, is refused or says
        # the card was removed; the same handle then gets the card again by a reconnect, and
        # the reader never stays empty.
        send_raw("FF B0 00 04 10")
        rv = None
        start = time.monotonic()
        while time.monotonic() - start < 5:
            rv, protocol = SCardReconnect(card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_RESET_CARD)
            if rv == SCARD_S_SUCCESS:
                break
            time.sleep(0.2)
        self.assertEqual(rv, SCARD_S_SUCCESS, "no reconnect within 5 s of the restart: %x" % ((rv or 0) & 0xFFFFFFFF))
        self.assertEqual(send_raw("FF CA 00 00 00"), (SCARD_S_SUCCESS, UID["mifare"] + " 90 00"))
        self.assertEqual(send_raw("FF 86 00 00 05 01 00 04 60 00"), (SCARD_S_SUCCESS, "90 00"))
        self.assertEqual(send_raw("FF B0 00 04 10"), (SCARD_S_SUCCESS, BLOCK_4 + " 90 00"))
        SCardDisconnect(card, SCARD_LEAVE_CARD)
        SCardReleaseContext(ctx)
        self.assertIsNotNone(wait_for("mifare", True, 2), "the reader shows no card")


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
    # VMR410_PCSC_TESTS: test names to run alone (Class or Class.test), for a quick rerun.
    unittest.main(argv=[sys.argv[0]] + os.environ.get("VMR410_PCSC_TESTS", "").split(), verbosity=2)
