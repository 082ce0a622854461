"""Which flash each partition's bytes are on, and where; the bad blocks
on it, and block2mtd's pages."""

import math
import os

from .boardfile import read_board_file
from .common import DryRunError
from .options import apply_options
from .snapshot import mtdram_name, read_snapshot, virtual
from .table import read_table

# The kernel's page: block2mtd erases its disk in whole ones.
block2mtd_page = 4096


class Layout:
    """A board as the dry run makes it: the table's text and partitions, the
    chips their bytes are on, and the partitions sysfs doesn't place
    (`unknown`); `snapshot`: whether sysfs gave the layout."""

    def __init__(self, table_text, parts, chips, unknown, snapshot):
        self.table_text, self.parts, self.chips = table_text, parts, chips
        self.unknown, self.snapshot = unknown, snapshot
        # The devices whose snapshot line is an older line's: their nodes
        # (and bad blocks) assumed.
        self.assumed = [p for p in parts if p.snap and p.snap.old]
        # Partitions on block2mtd that start off one of its pages.
        self.off_page = [p for p in parts if p.chip.erase_page and p.at % p.chip.erase_page]

    def bad_blocks(self, p):
        """How many bad blocks the snapshot counts on p (None: not shown),
        and the offsets in p of those placed on its flash."""
        placed = sorted(at - p.at for at in p.chip.bad_blocks if p.at <= at < p.at + p.size)
        return (p.snap.bad_blocks if p.snap else None), placed


class Chip:
    """A flash holding the bytes of one or more partitions: a listed device
    without a parent, or a chip that only its partitions show (sim/board.hpp's
    chip; `number` is then past the table's)."""

    def __init__(self, number, name, size, erasesize):
        self.number, self.name, self.size, self.erasesize = number, name, size, erasesize
        self.type, self.writesize, self.subpagesize = "nor", 1, 1
        self.device = None     # the Partition that is the chip itself, if listed
        self.filled = False    # a fill wrote into its flash file
        self.bad_blocks = set()  # the chip offsets where its bad blocks start
        self.erase_page = 0    # block2mtd's: it erases in whole pages


def check_inside(p, offset, parent_name, parent_size):
    if offset + p.size > parent_size:
        raise DryRunError(f"{p.snap.where}: mtd{p.number} (offset 0x{offset:x}, size 0x{p.size:x}) "
                          f"is past the end of {parent_name} (0x{parent_size:x})")


def window(p, parent, offset):
    """p is a window onto the listed device parent, at offset."""
    check_inside(p, offset, f"mtd{parent.number}", parent.size)
    p.parent, p.offset = parent, offset


def own_chip(p, chips):
    chip = Chip(p.number, f"mtd{p.number}", p.size, p.erasesize)
    chip.device = p
    if p.snap:
        chip.type, chip.writesize, chip.subpagesize = p.snap.type, p.snap.writesize, p.snap.subpagesize
    chips.append(chip)
    p.chip, p.at = chip, 0


def could_hold(whole, p):
    """Whether the whole device could be the chip p is a partition of: one
    of its type and pages that p's offset and size fit in."""
    w, s = whole.snap, p.snap
    return ((w.type, w.writesize, w.subpagesize) == (s.type, s.writesize, s.subpagesize) and
            s.offset + p.size <= whole.size)


def lay_out(parts, parents_given, snapshot):
    """Each partition's chip and place on it, and the partitions whose
    parent the snapshot doesn't show while a listed device could be it.
    Without a snapshot each line is a chip of its own."""
    chips, unknown = [], []
    if not snapshot:
        for p in parts:
            own_chip(p, chips)
        return chips, unknown
    by_number = {p.number: p for p in parts}
    groups = {}
    for p in parts:
        s = p.snap
        if s.parent_number is not None:
            parent = by_number.get(s.parent_number)
            if parent is None:
                raise DryRunError(f"{s.where}: mtd{p.number} sits under mtd{s.parent_number}, "
                                  f"which has no line")
            if s.offset is None:
                raise DryRunError(f"{s.where}: mtd{p.number} sits under mtd{parent.number} "
                                  f"but has no offset")
            window(p, parent, s.offset)
        elif p.number in parents_given:
            parent = parents_given[p.number]
            given = f"--parent mtd{p.number}={'own' if parent == 'own' else f'mtd{parent.number}'}"
            if s.group != virtual or s.offset is None:
                raise DryRunError(f"{given}: sysfs shows mtd{p.number}'s place ({s.path}, "
                                  f"offset={'' if s.offset is None else s.offset})")
            if parent == "own":
                p.own = True
                own_chip(p, chips)
                continue
            if parent.snap.offset is not None:
                raise DryRunError(f"{given}: mtd{parent.number} is a partition, and mtdpart adds "
                                  f"none to one")
            window(p, parent, s.offset)
        else:
            groups.setdefault(s.group, []).append(p)
    next_number = max(by_number) + 1
    for group, members in groups.items():
        wholes = [p for p in members if p.snap.offset is None]
        windows = [p for p in members if p.snap.offset is not None]
        for p in wholes:
            own_chip(p, chips)
        if group == virtual or len(wholes) > 1:
            # Which flash they are on, sysfs doesn't show; it matters where
            # a listed device could be it (nandsim's NAND can't be on
            # block2mtd's RAM).
            for p in windows:
                own_chip(p, chips)
                if any(could_hold(w, p) for w in wholes):
                    unknown.append(p)
        elif wholes:
            for p in windows:
                window(p, wholes[0], p.snap.offset)
        elif windows:
            # A chip that only its partitions show (physmap's): as large as
            # they reach, its blocks what all their edges fall on.
            first = windows[0].snap
            size = max(p.snap.offset + p.size for p in windows)
            block = 0
            for p in windows:
                block = math.gcd(block, p.erasesize, p.snap.offset, p.snap.offset + p.size)
            chip = Chip(next_number, os.path.basename(group), size, block)
            next_number += 1
            chip.type, chip.writesize, chip.subpagesize = first.type, first.writesize, first.subpagesize
            if size > 0xFFFFFFFF:
                raise DryRunError(f"{first.where}: the chip {chip.name} (0x{size:x} bytes, as far "
                                  f"as its partitions reach) is past what the simulator holds")
            chips.append(chip)
            for p in windows:
                p.chip, p.at = chip, p.snap.offset

    def resolve(p):
        if p.chip is None:  # sysfs paths nest without a loop
            resolve(p.parent)
            p.chip, p.at = p.parent.chip, p.parent.at + p.offset

    for p in parts:
        resolve(p)
        s, chip = p.snap, p.chip
        if (s.type, s.writesize, s.subpagesize) != (chip.type, chip.writesize, chip.subpagesize):
            raise DryRunError(f"{s.where}: mtd{p.number}'s type, writesize and subpagesize "
                              f"({s.type} {s.writesize} {s.subpagesize}) differ from its chip "
                              f"{chip.name}'s ({chip.type} {chip.writesize} {chip.subpagesize})")
    for chip in chips:
        d = chip.device
        # RAM under virtual that is not mtdram's: block2mtd's disk.
        if d and d.snap.type == "ram" and d.snap.group == virtual and d.snap.name != mtdram_name:
            chip.erase_page = block2mtd_page
    return chips, unknown


def page_geometry(parts, chips):
    """Without a snapshot: --writesize makes a chip NAND."""
    for chip in chips:
        p = chip.device
        if p is not None and p.writesize:
            chip.type, chip.writesize = "nand", p.writesize
            chip.subpagesize = p.subpagesize or p.writesize


def read_layout(options, table_path):
    """The board that TABLE and the snapshot, or the board file, and the
    options describe."""
    if options["board"] is not None:
        board = read_board_file(options["board"])
        table_text, parts = read_table(board.path, board.table)
    else:
        table_text, parts = read_table(table_path)
    parents = apply_options(options, parts)
    snapshot = options["sysfs"] is not None or options["board"] is not None
    if options["board"] is not None:
        read_snapshot(board.path, parts, board.snapshot)
    elif snapshot:
        read_snapshot(options["sysfs"], parts)
    chips, unknown = lay_out(parts, parents, snapshot)
    page_geometry(parts, chips)
    place_bad_blocks(parts)
    return Layout(table_text, parts, chips, unknown, snapshot)


def place_bad_blocks(parts):
    """--bad-block's blocks onto the chips, no more on a device than the
    snapshot counts there."""
    for p in parts:
        for offset in p.bad_blocks:
            p.chip.bad_blocks.add(p.at + offset // p.erasesize * p.erasesize)
    for p in parts:
        if p.snap is None or p.snap.bad_blocks is None:
            continue
        placed = sum(p.at <= at < p.at + p.size for at in p.chip.bad_blocks)
        if placed > p.snap.bad_blocks:
            raise DryRunError(f"--bad-block: {placed} bad block{'' if placed == 1 else 's'} placed on "
                              f"mtd{p.number}, whose bad_blocks the snapshot gives as "
                              f"{p.snap.bad_blocks} ({p.snap.where})")
