"""The partition table: a saved /proc/mtd, as the kernel prints it."""

import re

from .common import DryRunError, dos_hint, text_lines


class Partition:
    """A line of TABLE: a device flx can open."""

    def __init__(self, number, size, erasesize, label, where, line):
        self.number, self.size, self.erasesize, self.label = number, size, erasesize, label
        self.where = where     # "TABLE:N"
        self.line = line       # as /proc/mtd has it, which flx's lookup searches
        self.fill = None       # (option text, a byte or a file's bytes); None: erased
        self.fill_order = 0    # fills of shared flash are made in the options' order
        self.read_only = False
        self.writesize = self.subpagesize = None  # --writesize, --subpagesize
        self.snap = None       # its line of the snapshot
        # Its nodes (/dev/mtd/N, /dev/mtdN, /dev/mtdblockN): what devtmpfs
        # makes unless the snapshot shows them.
        self.nodes = (False, True, False)
        self.bad_blocks = []   # --bad-block's offsets in it
        self.parent = None     # the listed device it is a window onto
        self.offset = 0        # into it
        self.own = False       # --parent PART=own: flash of its own
        self.chip = None       # the Chip its bytes are on
        self.at = 0            # where they start on it


heading = re.compile(r"dev:\s+size\s+erasesize\s+name")
device_line = re.compile(r'mtd(\d+): ([0-9a-f]{8,}) ([0-9a-f]{8,}) "(.*)"')


def read_table(path, part=None):
    """The devices of a saved /proc/mtd, as the kernel prints them; part:
    (its text, its lines, the number of its first) when it is a part of
    the file at path (a board file's)."""
    text, lines, first = part or (*text_lines(path, "a partition table"), 1)
    parts, seen = [], {}
    for number, line in enumerate(lines, first):
        where = f"{path}:{number}"
        if number == first and heading.fullmatch(line):
            continue
        if line == "":
            continue
        m = device_line.fullmatch(line)
        if not m:
            raise DryRunError(f"{where}: not a /proc/mtd line (mtdN: SIZE ERASESIZE \"LABEL\", "
                              f"sizes in hex){dos_hint(line)}: {line.rstrip(chr(13))}")
        device, size, erasesize = int(m[1]), int(m[2], 16), int(m[3], 16)
        if device in seen:
            raise DryRunError(f"{where}: mtd{device} is listed twice (lines {seen[device]} and {number})")
        seen[device] = number
        if erasesize == 0:
            raise DryRunError(f"{where}: mtd{device}'s erase size is 0")
        if size % erasesize:
            raise DryRunError(f"{where}: mtd{device}'s size 0x{size:x} is not a multiple of "
                              f"its erase size 0x{erasesize:x}")
        if size > 0xFFFFFFFF:
            raise DryRunError(f"{where}: mtd{device}'s size 0x{size:x} is past what MEMGETINFO "
                              f"carries (32 bits)")
        parts.append(Partition(device, size, erasesize, m[4], where, line))
    if not parts:
        raise DryRunError(f"{path}{'' if part is None else f':{first}'}: not a partition table "
                          f"(no mtdN line)")
    return text, parts


def find_partition(parts, name, option):
    for p in parts:
        if name == f"mtd{p.number}":
            return p
    named = [p for p in parts if p.label == name]
    if len(named) > 1:
        raise DryRunError(f"{option} {name}: the label names " +
                          " and ".join(f"mtd{p.number}" for p in named) + ": give mtdN")
    if not named:
        raise DryRunError(f"{option} {name}: no partition mtdN or label \"{name}\" in the table")
    return named[0]
