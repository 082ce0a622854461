"""A fleet's picks from the lookups of the simulator's log, its options
files, and its outputs for programs (JSON lines, JUnit XML)."""

import json
import os
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

from dryrun.common import DryRunError
from dryrun.fleet import Board, Pick, picks_of, read_options_file
from dryrun.flxargs import read_command
from dryrun.options import parse_options
from dryrun.outputs import json_lines, junit_xml
from dryrun.table import Partition

parts = [Partition(n, 0x10000, 0x10000, label, f"t:{n + 2}", f'mtd{n}: 00010000 00010000 "{label}"')
         for n, label in enumerate(["u-boot", "linux", "rootfs", "rootfs_data", "firmware_a"])]


def node_open(n, *failed):
    return [(f"/dev/mtd/{n}", "-1 ENOENT"), (f"/dev/mtd{n}", failed[0] if failed else f"mtd{n}")]


class PicksTest(unittest.TestCase):
    def picks(self, args, lookups):
        return [(p.option, p.name, p.device, p.rule, p.opened)
                for p in picks_of(read_command(args.split()), lookups, parts)]

    def test_each_rule_from_what_flx_opened(self):
        self.assertEqual(
            self.picks("-e rootfs_data -e mtd2 -e root write i firmware",
                       [node_open(3), node_open(2), node_open(2), node_open(4)]),
            [("-e", "rootfs_data", 3, "whole label", "mtd3"), ("-e", "mtd2", 2, "whole device", "mtd2"),
             ("-e", "root", 2, "part of a label", "mtd2"), (None, "firmware", 4, "part of a label", "mtd4")])
        self.assertEqual(self.picks("erase 3", [node_open(3)]), [(None, "3", 3, "part of a device part", "mtd3")])

    def test_paths(self):
        # A name no line holds is opened as itself: a node of the board, or
        # a path of this machine.
        self.assertEqual(self.picks("-e /dev/mtd1 erase rootfs-data",
                                    [[("/dev/mtd1", "mtd1")], [("rootfs-data", "-1 ENOENT")]]),
                         [("-e", "/dev/mtd1", 1, "path", "mtd1"), (None, "rootfs-data", None, "path", "-1 ENOENT")])

    def test_a_line_picked_whose_nodes_fail(self):
        self.assertEqual(self.picks("erase u-boot", [node_open(0, "-1 EACCES")]),
                         [(None, "u-boot", 0, "whole label", "-1 EACCES")])

    def test_names_the_preflight_did_not_reach_or_probed_once(self):
        self.assertEqual(self.picks("-e linux -e linux -e nope erase linux", [[("nope", "-1 ENOENT")]]),
                         [("-e", "linux", None, None, None), ("-e", "linux", None, None, None),
                          ("-e", "nope", None, "path", "-1 ENOENT"), (None, "linux", None, None, None)])
        # The later lookups are the run's own, past the preflight's.
        self.assertEqual(self.picks("-e linux erase linux", [node_open(1), node_open(1), node_open(1)]),
                         [("-e", "linux", 1, "whole label", "mtd1"), (None, "linux", 1, "whole label", "mtd1")])

    def test_a_node_for_a_name_its_line_doesnt_hold_is_refused(self):
        with self.assertRaisesRegex(DryRunError, "flx opened /dev/mtd2 for the name linux"):
            picks_of(read_command(["erase", "linux"]), [node_open(2)], parts)


class OptionsFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="test-fleet.")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.folder])

    def read(self, text):
        path = os.path.join(self.folder, "b.options")
        with open(path, "w") as f:
            f.write(text)
        options, _ = parse_options(["--reboot", "return", "--fill", "linux=1"])
        read_options_file(path, options)
        return options

    def test_options_paths_from_the_folder(self):
        options = self.read("# the board's\n--parent mtd2=mtd0  # a comment\n"
                            "--fill-file 'rootfs=dump 1.bin' --fill-file u-boot=/abs\n--read-only art\n")
        self.assertEqual(options["parents"], [("mtd2", "mtd0")])
        self.assertEqual(options["fills"], [("--fill", ("linux", "1")),
                                            ("--fill-file", ("rootfs", os.path.join(self.folder, "dump 1.bin"))),
                                            ("--fill-file", ("u-boot", "/abs"))])
        self.assertEqual((options["read_only"], options["reboot"]), (["art"], "return"))

    def test_refused_naming_the_line(self):
        for text, error in [("\n--keep\n", "b.options:2: --keep is no option of one board"),
                            ("--sysfs s\n", "b.options:1: --sysfs is no option of one board"),
                            ("--parent\nmtd2=mtd0\n", "b.options:1: --parent needs a value"),
                            ("--read-only art extra\n", "b.options:1: extra is no option"),
                            ("--read-only 'art\n", "b.options:1: No closing quotation"),
                            ("--fil x=1\n", "b.options:1: no option --fil")]:
            with self.subTest(text=text), self.assertRaisesRegex(DryRunError, error):
                self.read(text)


def board(name, status=0, rule="whole label", error=None, report=b"report\n"):
    b = Board(name)
    b.recorded, b.status, b.error, b.report = name, status, error, report
    b.picks = [Pick("-e", "rootfs_data", 3, "rootfs_data", "whole label", "mtd3"),
               Pick(None, "firmware", 4, "firmware_a", rule, "mtd4")]
    b.fit, b.changed = (40000, 0x10000), [(4, "firmware_a")]
    return b


class OutputsTest(unittest.TestCase):
    boards = [board("a"), board("b", status=1), board("c", rule="part of a label"),
              board("d", status=None, error="d.board:3: not a /proc/mtd line: x"),
              board("e<&>\"", report="\x08 <b> & ]]> \x00 é\n".encode())]

    def test_junit_as_a_reader_sees_it(self):
        root = ET.fromstring(junit_xml(["-e", "rootfs_data", "write", "i", "firmware"], self.boards))
        suite = root.find("testsuite")
        self.assertEqual(suite.get("name"), "flx -e rootfs_data write i firmware")
        self.assertEqual([suite.get(k) for k in ("tests", "failures", "errors")], ["5", "2", "1"])
        cases = suite.findall("testcase")
        self.assertEqual([c.get("name") for c in cases], ["a", "b", "c", "d", 'e<&>"'])
        self.assertEqual([(c.find("failure") is not None, c.find("error") is not None) for c in cases],
                         [(False, False), (True, False), (True, False), (False, True), (False, False)])
        self.assertEqual(cases[1].find("failure").get("message"), "flx's status 1")
        self.assertEqual(cases[2].find("failure").get("message"), "firmware picked by a part of a label")
        self.assertEqual(cases[3].find("error").get("message"), "d.board:3: not a /proc/mtd line: x")
        self.assertEqual(cases[0].find("system-out").text, "report\n")
        # What XML can't hold is shown as \xNN; the rest round-trips.
        self.assertEqual(cases[4].find("system-out").text, "\\x08 <b> & ]]> \\x00 é\n")

    def test_json_lines(self):
        rows = [json.loads(line) for line in json_lines(self.boards).splitlines()]
        self.assertEqual([r["board"] for r in rows], ["a", "b", "c", "d", 'e<&>"'])
        self.assertEqual(rows[2]["picks"][1], {"option": None, "name": "firmware", "device": "mtd4",
                                               "label": "firmware_a", "rule": "part of a label",
                                               "opened": "mtd4"})
        self.assertEqual(rows[0]["image"], {"takes": 40000, "target": 65536, "fits": True, "over": 0})
        self.assertEqual(rows[1]["failures"], ["flx's status 1"])
        self.assertEqual(rows[3]["error"], "d.board:3: not a /proc/mtd line: x")


if __name__ == "__main__":
    unittest.main()
