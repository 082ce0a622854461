"""The board's sysfs snapshot: the line a board runs, and its output read
back against the table."""

import os
import re

from . import common
from .common import DryRunError, dos_hint, text_lines

# The one line a board runs for its snapshot, in busybox sh, saved as
# `LINE > snapshot.txt` from any folder (it changes none): every device of
# /sys/class/mtd (mtd*[0-9] leaves out the mtdNro nodes), its place in the
# sysfs tree and its attributes (an attribute a device lacks, offset on a
# whole chip, is left empty), then which of its nodes /dev has and of which
# kind (c, b; - for none), seen by test alone, which opens nothing. The
# name is the rest of the line.
snapshot_line = ("for d in /sys/class/mtd/mtd*[0-9]; do n=${d##*/mtd}; "
                 "printf 'mtd%s %s' \"$n\" \"$(readlink -f \"$d\")\"; "
                 "for a in type flags size erasesize writesize subpagesize offset bad_blocks; do "
                 "printf ' %s=%s' \"$a\" \"$(cat \"$d/$a\" 2>/dev/null)\"; done; "
                 "for f in /dev/mtd$n /dev/mtd/$n /dev/mtdblock$n; do "
                 "t=-; [ -c $f ] && t=c; [ -b $f ] && t=b; printf ' %s=%s' $f $t; done; "
                 "printf ' name=%s\\n' \"$(cat \"$d/name\")\"; done")
MTD_WRITEABLE = 0x400

# The lines of an older snapshot line (before bad_blocks and the nodes) are
# read too.
snapshot_format = re.compile(
    r"mtd(?P<dev>\d+) (?P<path>/\S*) type=(?P<type>\S*) flags=(?P<flags>\S*) size=(?P<size>\S*) "
    r"erasesize=(?P<erasesize>\S*) writesize=(?P<writesize>\S*) subpagesize=(?P<subpagesize>\S*) "
    r"offset=(?P<offset>\S*)"
    r"(?: bad_blocks=(?P<bad_blocks>\S*) /dev/mtd(?P=dev)=(?P<flat>[cb-]) "
    r"/dev/mtd/(?P=dev)=(?P<dir>[cb-]) /dev/mtdblock(?P=dev)=(?P<block>[cb-]))? name=(?P<name>.*)")
sim_types = {"nor": "nor", "nand": "nand", "mlc-nand": "nand", "ram": "ram"}
virtual = "/sys/devices/virtual/mtd"
# The name mtdram gives its one device; other RAM devices under virtual
# (block2mtd's) are taken for block2mtd's.
mtdram_name = "mtdram test device"


class SnapshotLine:
    def __init__(self, m, where):
        self.where = where
        self.number, self.path, self.name = int(m["dev"]), m["path"], m["name"]
        self.type = sim_types.get(m["type"])
        if self.type is None:
            raise DryRunError(f"{where}: mtd{self.number}'s type \"{m['type']}\" is not simulated "
                              f"(nor, nand, mlc-nand, ram)")

        def number(key, base=10, empty=False):
            text = m[key]
            if empty and text == "":
                return None
            try:
                value = int(text, base)
            except ValueError:
                value = -1
            if value < 0 or (key not in ("offset", "flags", "bad_blocks") and value == 0):
                raise DryRunError(f"{where}: mtd{self.number}'s {key} \"{text}\" is no number "
                                  f"the kernel prints there")
            return value

        self.flags = number("flags", 16)
        self.size, self.erasesize = number("size"), number("erasesize")
        self.writesize, self.subpagesize = number("writesize"), number("subpagesize")
        self.offset = number("offset", empty=True)  # None: no partition
        # An older line has neither; a kernel without the attribute prints none.
        self.old = m["flat"] is None
        self.bad_blocks = None if self.old else number("bad_blocks", empty=True)
        n = self.number
        if self.old:
            self.flat, self.dir, self.block = True, False, False  # what devtmpfs makes
        else:
            for node, kind, want in ((f"/dev/mtd{n}", m["flat"], "c"), (f"/dev/mtd/{n}", m["dir"], "c"),
                                     (f"/dev/mtdblock{n}", m["block"], "b")):
                if kind not in ("-", want):
                    raise DryRunError(f"{where}: {node} is a {'block' if kind == 'b' else 'character'} "
                                      f"device: no node the kernel makes there")
            self.flat, self.dir, self.block = m["flat"] == "c", m["dir"] == "c", m["block"] == "b"
        folder = os.path.dirname(self.path)
        above = os.path.basename(folder)
        # A nested partition sits under its parent: .../mtd/mtd3/mtd5.
        self.parent_number = int(above[3:]) if re.fullmatch(r"mtd\d+", above) else None
        # Otherwise the device it hangs from: the chip's platform device
        # (".../physmap-flash.0/mtd/mtd3"), or none (virtual).
        self.group = (virtual if folder == virtual else
                      os.path.dirname(folder) if above == "mtd" else folder)


def read_snapshot(path, parts, part=None):
    """Each partition's snapshot line, checked against TABLE; part: (its
    text, its lines, the number of its first) when it is a part of the
    file at path (a board file's)."""
    _, lines, first = part or (*text_lines(path, "a snapshot"), 1)
    by_number = {p.number: p for p in parts}
    seen = {}
    for number, line in enumerate(lines, first):
        where = f"{path}:{number}"
        if line == "":
            continue
        # A carriage return would end up in the name.
        m = None if "\r" in line else snapshot_format.fullmatch(line)
        if not m:
            raise DryRunError(f"{where}: not a line of the snapshot ({common.program} --snapshot-line)"
                              f"{dos_hint(line)}: {line.rstrip(chr(13))}")
        snap = SnapshotLine(m, where)
        n = snap.number
        if n in seen:
            raise DryRunError(f"{where}: mtd{n} is listed twice (lines {seen[n]} and {number})")
        seen[n] = number
        p = by_number.get(n)
        if p is None:
            raise DryRunError(f"{where}: mtd{n} is in no line of the table")
        for what, theirs, ours in (("name", f'"{snap.name}"', f'"{p.label}"'),
                                   ("size", f"0x{snap.size:x}", f"0x{p.size:x}"),
                                   ("erase size", f"0x{snap.erasesize:x}", f"0x{p.erasesize:x}")):
            if theirs != ours:
                raise DryRunError(f"{where}: mtd{n}'s {what} {theirs} differs from the table's "
                                  f"{ours} ({p.where})")
        p.snap = snap
        p.nodes = (snap.dir, snap.flat, snap.block)
        # mtdchar refuses an open for writing without MTD_WRITEABLE.
        p.read_only = p.read_only or not snap.flags & MTD_WRITEABLE
    for p in parts:
        if p.snap is None:
            raise DryRunError(f"{path}: no line for mtd{p.number} ({p.where})")
