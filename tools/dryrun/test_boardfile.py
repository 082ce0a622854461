"""The board file: the line that writes it, run by sh, and its split."""

import os
import subprocess
import tempfile
import unittest

from dryrun.boardfile import board_line, read_board_file
from dryrun.common import DryRunError
from dryrun.layout import read_layout
from dryrun.options import parse_args

table = ('dev:    size   erasesize  name\n'
         'mtd0: 00040000 00010000 "u-boot"\n'
         'mtd1: 003c0000 00010000 "firmware"\n')
snapshot = ('mtd0 /sys/devices/platform/physmap-flash.0/mtd/mtd0 type=nor flags=0x800 size=262144 '
            'erasesize=65536 writesize=1 subpagesize=1 offset=0 name=u-boot\n'
            'mtd1 /sys/devices/platform/physmap-flash.0/mtd/mtd1 type=nor flags=0xc00 size=3932160 '
            'erasesize=65536 writesize=1 subpagesize=1 offset=262144 name=firmware\n')
board = "== board: r1\n== /proc/mtd\n" + table + "== /sys/class/mtd\n" + snapshot


class BoardFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="test-boardfile.")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.folder])

    def write(self, text, name="b.board"):
        path = os.path.join(self.folder, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        return path

    def run_line(self, line):
        """The line as a board's shell runs it, `LINE > board.txt` from
        another folder; what it wrote, and where the shell was after."""
        done = subprocess.run(["sh", "-c", f"{line} > board.txt; pwd"], cwd=self.folder,
                              capture_output=True, text=True)
        with open(os.path.join(self.folder, "board.txt")) as f:
            return f.read().split("\n"), done.stdout

    def test_line_writes_the_headings_and_the_name_as_given(self):
        for name in ("pc", "it's $HOME `id` \\n \"x\"", "-e", ""):
            lines, pwd = self.run_line(board_line(name))
            self.assertEqual(lines[:2], [f"== board: {name}", "== /proc/mtd"])
            self.assertIn("== /sys/class/mtd", lines[2:])
            self.assertEqual(pwd, self.folder + "\n")  # the subshell's cd stays in it

    def test_line_without_a_name_writes_the_hostname(self):
        with open("/proc/sys/kernel/hostname") as f:
            hostname = f.read().rstrip("\n")
        lines, _ = self.run_line(board_line())
        self.assertEqual(lines[0], f"== board: {hostname}")

    def test_name_of_two_lines_refused(self):
        with self.assertRaisesRegex(DryRunError, "one line"):
            board_line("a\nb")

    def test_split_numbers_the_file_s_lines(self):
        b = read_board_file(self.write(board))
        self.assertEqual(b.name, "r1")
        self.assertEqual(b.table, (table.encode(), table.splitlines(), 3))
        self.assertEqual(b.snapshot, (snapshot.encode(), snapshot.splitlines(), 7))

    def test_refused_naming_the_line(self):
        cases = [
            ("", "b.board:1: not its first line"),
            ("== /proc/mtd\n", "b.board:1: not its first line"),
            ("== board: x\n" + table, 'b.board:2: not its second line \\("== /proc/mtd"\\) of a board file .*: dev:'),
            ("== board: x\n== /proc/mtd\n" + table, 'no line "== /sys/class/mtd"'),
            (board + "== board: y\n", "b.board:9: not a line of a board file"),
            (board.replace("\n", "\r\n"), "b.board:1: .*DOS line ends"),
            (board.replace('"firmware"', 'firmware'), "b.board:5: not a /proc/mtd line"),
            (board.replace("name=firmware", "name=kernel"),
             "b.board:8: mtd1's name \"kernel\" differs from the table's \"firmware\" \\(.*/b.board:5\\)"),
            ("== board: x\n== /proc/mtd\n== /sys/class/mtd\n" + snapshot,
             "b.board:3: not a partition table"),
        ]
        for text, error in cases:
            with self.subTest(error=error):
                path = self.write(text)
                with self.assertRaisesRegex(DryRunError, error):
                    options, _, _ = parse_args(["--board", path, "flx", "erase", "x"])
                    read_layout(options, None)

    def test_same_board_as_the_two_files(self):
        options, _, _ = parse_args(["--board", self.write(board), "flx", "erase", "x"])
        one = read_layout(options, None)
        options, path, _ = parse_args(["--sysfs", self.write(snapshot, "s"), self.write(table, "t"),
                                       "flx", "erase", "x"])
        two = read_layout(options, path)
        self.assertEqual(one.table_text, two.table_text)
        self.assertEqual([(p.number, p.chip.name, p.at, p.read_only) for p in one.parts],
                         [(p.number, p.chip.name, p.at, p.read_only) for p in two.parts])
        self.assertEqual([p.read_only for p in one.parts], [True, False])


if __name__ == "__main__":
    unittest.main()
