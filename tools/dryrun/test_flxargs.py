"""flx's command line as flx reads it, and the rule of a pick."""

import os
import shlex
import unittest
from unittest import mock

from dryrun.flxargs import UINT32_MAX, image_take, pick_rule, read_command


class ReadCommandTest(unittest.TestCase):
    def test_names_image_offset_length(self):
        # args: (-e names, target, image, offset, length, usage)
        rows = [
            ("-e a write img t", (["a"], "t", "img", 0, None, False)),
            ("write img t -e a -v", (["a"], "t", "img", 0, None, False)),   # glibc permutes
            ("-ea -qv erase t", (["a"], "t", None, 0, None, False)),        # value attached
            ("-qe a unlock t", (["a"], "t", None, 0, None, False)),         # in a cluster
            ("-e 1 -e 2 -e 3 -e 4 erase t", (["1", "2", "4"], "t", None, 0, None, False)),
            ("-e -v erase t", (["-v"], "t", None, 0, None, False)),         # a value may start with -
            ("-- erase -e", ([], "-e", None, 0, None, False)),
            ("-o 12abc -l -1 write - t", ([], "t", "-", 12, UINT32_MAX, False)),
            ("-o 99999999999 -l x write i t", ([], "t", "i", 2**31 - 1, 0, False)),
            ("-l ' -7' write i t", ([], "t", "i", 0, 2**32 - 7, False)),
            ("-x erase t", ([], None, None, 0, None, True)),
            ("--help erase t", ([], None, None, 0, None, True)),
            ("-e a erase", ([], None, None, 0, None, True)),
            ("write i t extra", ([], None, None, 0, None, True)),
            ("-e", ([], None, None, 0, None, True)),
            ("format t", ([], None, None, 0, None, True)),
        ]
        for args, want in rows:
            with self.subTest(args=args):
                c = read_command(shlex.split(args))
                self.assertEqual((c.erase, c.target, c.image, c.offset, c.length, c.usage), want)

    def test_posixly_correct_stops_at_the_first_word(self):
        with mock.patch.dict(os.environ, {"POSIXLY_CORRECT": "1"}):
            self.assertTrue(read_command(["write", "i", "t", "-v"]).usage)
            self.assertEqual(read_command(["-v", "write", "i", "t"]).target, "t")

    def test_probed_once_each_the_target_last(self):
        c = read_command(["-e", "t", "-e", "a", "-e", "a", "erase", "t"])
        self.assertEqual(c.names, [("-e", "t"), ("-e", "a"), ("-e", "a"), (None, "t")])
        self.assertEqual(c.probed(), ["a", "t"])

    def test_image_take(self):
        rows = [("write i t", 1000, 1000), ("-o 100 write i t", 1000, 900),
                ("-o -5 write i t", 1000, 1000), ("-o 2000 write i t", 1000, 0),
                ("-l 10 write i t", 1000, 10), ("-l 0 write i t", 1000, 1000),
                ("-l -1 write i t", 1000, 1000), ("-o 990 -l 100 write i t", 1000, 10)]
        for args, size, want in rows:
            with self.subTest(args=args):
                self.assertEqual(image_take(read_command(args.split()), size), want)


class PickRuleTest(unittest.TestCase):
    def test_rules(self):
        linux = 'mtd4: 001a0000 00010000 "linux"'
        rows = [
            (linux, "linux", "whole label"),
            (linux, "mtd4", "whole device"),
            (linux, "mtd4:", "whole device"),
            (linux, "lin", "part of a label"),
            (linux, '"linux"', "part of a label"),       # the quotes are the label's
            (linux, "4", "part of a device part"),
            (linux, "d4", "part of a device part"),
            ('mtd14: 00010000 00010000 "art"', "mtd1", "part of a device part"),
            (linux, "mtd", None),                          # no digit: never the device part
            (linux, "001a", None),                         # the sizes are never searched
            (linux, "", None),
            (linux, "/dev/mtd4", None),
            ('mtd2: 00010000 00010000 "a"b"', 'a"b', "whole label"),   # first to last quote
            ('mtd2: 00010000 00010000 "mtd4:"', "mtd4:", "whole label"),
        ]
        for line, name, want in rows:
            with self.subTest(line=line, name=name):
                self.assertEqual(pick_rule(line, name), want)


if __name__ == "__main__":
    unittest.main()
