#!/usr/bin/env python3
"""The arithmetic of scripts/bench against hand-worked figures."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figures  # noqa: E402


def figures_of(text):
    with tempfile.NamedTemporaryFile("w", suffix=".figures", delete=False) as f:
        f.write(text)
    try:
        return figures.read_figures(f.name)
    finally:
        os.unlink(f.name)


LATENCY_115200 = """\
e2e reqa_press_to_written_p50_115200 5.5 ms
e2e reqa_answer_read_duration_p50_115200 10.6 ms
e2e reqa_response_and_data_set_p50_115200 2.25 ms
e2e reqa_atqa_set_to_painted_p50_115200 6.0 ms
sim_latency sim_answer_latency_p50 310 us
"""


class Derive(unittest.TestCase):
    def derived(self, text):
        out = {}
        for line in figures.derive(figures_of(text)):
            group, name, value, unit = line.split()
            out[name] = (group, float(value), unit)
        return out

    def test_reqa_shares(self):
        d = self.derived(LATENCY_115200)
        cases = [
            ("reqa_share_press_waits_for_tick_115200", 5.5),
            ("reqa_share_poll_reads_115200", 10.6),
            ("reqa_share_response_and_data_fields_115200", 2.25),
            ("reqa_share_paint_115200", 3.75),       # painted less the general line
            ("reqa_share_simulator_115200", 0.05),   # 310 us less 260 us of first byte
            ("reqa_share_line_answer_115200", 0.521),  # 6 bytes of 10 bits
            ("reqa_share_line_answer_9600", 6.25),
        ]
        for name, want in cases:
            with self.subTest(name):
                self.assertIn(name, d)
                self.assertAlmostEqual(want, d[name][1], places=3)
                self.assertEqual(("e2e", "ms"), (d[name][0], d[name][2]))

    def test_script_share_of_line_and_latency(self):
        d = self.derived("vmr410 vmr410_script_200 220 ms\n"
                         "vmr410 vmr410_script_200_line 185.4 ms\n"
                         "sim_latency sim_answer_latency_p50 350 us\n")
        # 220 ms over 185.4 ms of line and 200 answers of 0.35 ms
        self.assertAlmostEqual(220 / 255.4, d["vmr410_script_200_share"][1], places=3)
        self.assertEqual(("vmr410", "fraction"), (d["vmr410_script_200_share"][0], d["vmr410_script_200_share"][2]))

    def test_figures_without_their_inputs_are_left_out(self):
        d = self.derived("e2e reqa_atqa_set_to_painted_p50_115200 6.0 ms\n")
        self.assertNotIn("reqa_share_paint_115200", d)
        self.assertNotIn("reqa_share_poll_reads_115200", d)
        self.assertNotIn("idle_cpu_tester_and_wineserver_percent", d)

    def test_idle_sums_and_difference(self):
        d = self.derived("e2e idle_cpu_tester_percent 1.4 %\n"
                         "e2e idle_cpu_tester_wineserver_percent 0.9 %\n"
                         "e2e idle_cpu_minimal_percent 1.1 %\n"
                         "e2e idle_cpu_minimal_wineserver_percent 0.8 %\n")
        self.assertAlmostEqual(2.3, d["idle_cpu_tester_and_wineserver_percent"][1], places=3)
        self.assertAlmostEqual(1.9, d["idle_cpu_minimal_and_wineserver_percent"][1], places=3)
        self.assertAlmostEqual(0.3, d["idle_cpu_tester_above_minimal_percent"][1], places=3)

    def test_the_wine_tool_beside_the_native_one(self):
        d = self.derived("vmr410 vmr410_reqa_115200_p50 1.10 ms\n"
                         "vmr410 vmr410_wine_reqa_115200_p50 1.21 ms\n"
                         "vmr410 vmr410_reqa_9600_p50 10.7 ms\n"
                         "vmr410 vmr410_wine_reqa_9600_p50 10.7 ms\n"
                         "vmr410 vmr410_script_per_command 1.02 ms\n"
                         "vmr410 vmr410_wine_script_per_command 5.1 ms\n"
                         "vmr410 vmr410_script_per_command_null 1.0 ms\n"
                         "vmr410 vmr410_wine_script_per_command_null 2.5 ms\n"
                         "vmr410 vmr410_anticoll_cards_present 3 cards\n"
                         "vmr410 vmr410_anticoll_cards 3 cards\n"
                         "vmr410 vmr410_wine_anticoll_cards 1 cards\n")
        cases = [
            ("vmr410_wine_reqa_ratio_115200", 1.1, "x"),
            ("vmr410_wine_reqa_ratio_9600", 1.0, "x"),
            ("vmr410_wine_script_ratio", 5.0, "x"),
            ("vmr410_wine_script_null_ratio", 2.5, "x"),
            ("vmr410_anticoll_cards_missed", 0, "cards"),
            ("vmr410_wine_anticoll_cards_missed", 2, "cards"),
        ]
        for name, want, unit in cases:
            with self.subTest(name):
                self.assertIn(name, d)
                self.assertAlmostEqual(want, d[name][1], places=3)
                self.assertEqual(("vmr410", unit), (d[name][0], d[name][2]))

    def test_a_ratio_to_nothing_is_left_out(self):
        d = self.derived("vmr410 vmr410_wine_reqa_115200_p50 1.21 ms\n"
                         "vmr410 vmr410_reqa_115200_p50 0 ms\n"
                         "vmr410 vmr410_wine_script_per_command 5.1 ms\n")
        self.assertNotIn("vmr410_wine_reqa_ratio_115200", d)
        self.assertNotIn("vmr410_wine_script_ratio", d)


GOOD = """\
e2e reqa_to_atqa_shown_p50_115200 21.0 ms
e2e idle_cpu_tester_percent 1.2 %
e2e flood_message_round_trip_p99 30 ms
e2e flood_last_answer_shown 1 bool
e2e anticoll_share_of_ceiling 99.9 %
vmr410 vmr410_anticoll_rate 280.5 cards/s
vmr410 vmr410_dump_1k 190 ms
vmr410 vmr410_check_115200 0.7 s
vmr410 vmr410_check_line_ratio 1.15 x
vmr410 vmr410_check_none_ratio 0.2 x
vmr410 vmr410_check_latency_ratio 1.02 x
classic classic_dump_4k_share 1.07 fraction
classic classic_keys_share 0.92 fraction
vmr410 vmr410_script_200_share 1.02 fraction
vmr410 vmr410_anticoll_cards_missed 0 cards
vmr410 vmr410_wine_reqa_ratio_115200 1.1 x
vmr410 vmr410_wine_script_ratio 1.2 x
vmr410 vmr410_wine_script_null_ratio 1.3 x
vmr410 vmr410_wine_anticoll_rate 280 cards/s
vmr410 vmr410_wine_anticoll_cards_missed 0 cards
link link_ratio_line 1.01 x
link link_ratio_latency 1.0 x
link link_ratio_none 1.4 x
pcsc pcsc_read_binary_ratio 1.02 ratio
pcsc pcsc_select_ratio 1.01 ratio
pcsc pcsc_read_1000_errors 0 count
pcsc pcsc_read_1000_growth 1.0 ratio
pcsc pcsc_insertion_p99 361 ms
pcsc pcsc_removal_p99 383 ms
"""


class Check(unittest.TestCase):
    def test_targets(self):
        cases = [
            ("all met", {}, []),
            ("press too slow", {"reqa_to_atqa_shown_p50_115200": "22.5"}, ["22.5 ms is above 22 ms"]),
            ("press at the bound", {"reqa_to_atqa_shown_p50_115200": "22"}, []),
            ("idle at 3 %", {"idle_cpu_tester_percent": "3"}, ["idle CPU 3.00 %"]),
            ("flood slow", {"flood_message_round_trip_p99": "100"}, ["100.0 ms is not under 100"]),
            ("last answer lost", {"flood_last_answer_shown": "0"}, ["last answer was not shown"]),
            ("rate low", {"anticoll_share_of_ceiling": "89.5"}, ["89.5 % of its ceiling"]),
            ("tool's cycle slow", {"vmr410_anticoll_rate": "149.9"}, ["149.9 cards/s, not 150"]),
            ("tool's cycle at the bound", {"vmr410_anticoll_rate": "150"}, []),
            ("tool's dump slow", {"vmr410_dump_1k": "1000"}, ["1000 ms, not under 1 s"]),
            ("module check slow", {"vmr410_check_115200": "5"}, ["5.00 s at 115200, not under 5 s"]),
            ("module check just in time", {"vmr410_check_115200": "4.99"}, []),
            ("module check slow on its line", {"vmr410_check_line_ratio": "1.21"},
             ["1.21 x its line time on the paced line"]),
            ("module check at the bound", {"vmr410_check_line_ratio": "1.2"}, []),
            ("module check slow without pace", {"vmr410_check_none_ratio": "1.3"}, ["1.30 x its line time with no pace"]),
            ("module check slow behind the timer", {"vmr410_check_latency_ratio": "1.25"},
             ["1.25 x its line time and the latency timer's hold"]),
            ("script slow", {"vmr410_script_200_share": "1.11"}, ["1.11 x its line time"]),
            ("script at the bound", {"vmr410_script_200_share": "1.1"}, []),
            ("tool misses a card", {"vmr410_anticoll_cards_missed": "1"}, ["missed 1 of the cards"]),
            ("Wine round trip slow", {"vmr410_wine_reqa_ratio_115200": "1.31"},
             ["1.31 x the native REQA round trip (p50), not at most 1.3 x"]),
            ("Wine round trip at the bound", {"vmr410_wine_reqa_ratio_115200": "1.3"}, []),
            ("Wine script slow", {"vmr410_wine_script_ratio": "1.51"},
             ["1.51 x the native time per script command, not at most 1.5 x"]),
            ("Wine script at the bound", {"vmr410_wine_script_ratio": "1.5"}, []),
            ("Wine script slow on a character device", {"vmr410_wine_script_null_ratio": "3.7"},
             ["3.70 x the native time per script command with the output to /dev/null"]),
            ("Wine cycle slow", {"vmr410_wine_anticoll_rate": "149.9"}, ["under Wine finds 149.9 cards/s, not 150"]),
            ("Wine cycle finds the first card only", {"vmr410_wine_anticoll_cards_missed": "2"},
             ["under Wine missed 2 of the cards"]),
            ("link slow on the paced line", {"link_ratio_line": "1.06"}, ["1.06 x a raw termios loop"]),
            ("link at the bound behind the latency timer", {"link_ratio_latency": "1.05"}, []),
            ("link slow with no pace", {"link_ratio_none": "2.1"}, ["2.10 x a raw termios loop"]),
            ("READ BINARY through pcscd slow", {"pcsc_read_binary_ratio": "1.51"}, ["1.51 x vmr410's MF_READ"]),
            ("READ BINARY at the bound", {"pcsc_read_binary_ratio": "1.5"}, []),
            ("SELECT through pcscd slow", {"pcsc_select_ratio": "2"}, ["2.00 x vmr410's EXCHANGE"]),
            ("a READ BINARY failed", {"pcsc_read_1000_errors": "1"}, ["1 of 1000 READ BINARY"]),
            ("READ BINARY getting slower", {"pcsc_read_1000_growth": "1.3"}, ["1.30 x the first 100"]),
            ("insertion late", {"pcsc_insertion_p99": "1000"}, ["insertion is seen after 1000 ms"]),
            ("removal late", {"pcsc_removal_p99": "1200"}, ["removal is seen after 1200 ms"]),
            ("4K dump slow", {"classic_dump_4k_share": "1.11"}, ["1.110 x the line time of its frames"]),
            ("4K dump at the bound", {"classic_dump_4k_share": "1.1"}, []),
            ("key search slow", {"classic_keys_share": "0.899"}, ["tries 0.899 x the keys a second"]),
            ("key search at the bound", {"classic_keys_share": "0.9"}, []),
        ]
        for name, changed, want in cases:
            with self.subTest(name):
                lines = []
                for line in GOOD.splitlines():
                    group, figure, value, unit = line.split()
                    lines.append(f"{group} {figure} {changed.get(figure, value)} {unit}")
                failed = figures.check(figures_of("\n".join(lines) + "\n"))
                self.assertEqual(len(want), len(failed), failed)
                for text, line in zip(want, failed):
                    self.assertTrue(line.startswith("FAIL: ") and text in line, line)

    def test_a_missing_figure_fails(self):
        failed = figures.check(figures_of(GOOD.replace("e2e idle_cpu_tester_percent 1.2 %\n", "")))
        self.assertEqual(["FAIL: no figure idle_cpu_tester_percent"], failed)


class CheckRun(unittest.TestCase):
    # Two commands of 4 bytes and their answers of 6 and 4 at 115200 (87 us a byte).
    TRANSCRIPT = [
        "     0.084 >  02 01 22 DC  WUPA\n",
        "     1.000 <  02 03 00 04 00 F8  status 00  ATQA 04 00 (UID single, bit-frame anticollision b3)\n",
        "     2.000 >  02 01 24 DA  SELECT\n",
        "     3.000 <  02 01 10 EE  status 10\n",
        "# a line that is no frame\n",
    ]

    def test_the_run_over_its_line_time(self):
        report = {"seconds": 0.6, "line_ms_total": 500.0, "baud": 115200}
        self.assertAlmostEqual(1.2, figures.check_run_ratio(report, self.TRANSCRIPT))

    def test_behind_a_latency_timer_each_answer_is_held_from_its_first_byte(self):
        byte_ms = 10000 / 115200
        floor = 8 * byte_ms + 2 * (byte_ms + 16)
        report = {"seconds": floor / 1000 * 1.1, "line_ms_total": 18 * byte_ms, "baud": 115200}
        self.assertAlmostEqual(1.1, figures.check_run_ratio(report, self.TRANSCRIPT, 16))
        # Answers longer on the line than the hold go on at the rate: the line time alone.
        report["seconds"] = 18 * byte_ms / 1000 * 1.3
        self.assertAlmostEqual(1.3, figures.check_run_ratio(report, self.TRANSCRIPT, 0.1))


class Summary(unittest.TestCase):
    def test_now_beside_before(self):
        now = figures_of("e2e reqa_to_atqa_shown_p50_115200 21.04 ms\n"
                         "e2e reqa_to_atqa_shown_p99_115200 27.3 ms\n"
                         "e2e idle_cpu_minimal_percent 1.1 %\n")
        before = {"reqa_to_atqa_shown_p50_115200": ("e2e", 40.6, "ms"),
                  "reqa_to_atqa_shown_p99_115200": ("e2e", 46.2, "ms")}
        rows = figures.summary(now, before)
        press = next(r for r in rows if "115200 baud, p50 / p99" in r)
        self.assertEqual("| REQA press to ATQA shown, 115200 baud, p50 / p99 | 40.6 / 46.2 ms "
                         "| 21.04 / 27.3 ms |", press)
        minimal = next(r for r in rows if "minimal loop" in r)
        self.assertEqual("| CPU, connected and idle: the minimal loop | - | 1.1 % |", minimal)


class Records(unittest.TestCase):
    def test_text_values_are_kept_but_are_no_number(self):
        f = figures_of("e2e flood_last_answer_shown yes bool\nshort line\n")
        self.assertEqual(("e2e", "yes", "bool"), f["flood_last_answer_shown"])
        self.assertIsNone(figures.value(f, "flood_last_answer_shown"))
        self.assertEqual(1, len(f))

    def test_json_round_trip(self):
        f = figures_of("e2e a 1.5 ms\nreader_bench b 443 MiB/s\ne2e c yes bool\n")
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "bench.json")
            figures.write_json(f, path)
            back = figures.read_json(path)
        self.assertEqual({"a": ("e2e", 1.5, "ms"), "b": ("reader_bench", 443.0, "MiB/s"),
                          "c": ("e2e", None, "bool")}, back)

    def test_cpu_ticks_with_a_bracket_in_the_name(self):
        stat = "4242 (wine) x) S 1 2 3 4 5 6 7 8 9 10 1234 56 0 0 20 0 1 0\n"
        self.assertEqual(1234 + 56, figures.stat_cpu_ticks(stat))


if __name__ == "__main__":
    unittest.main()
