"""The simulated board flx-sim runs on (sim/board.hpp), made from the
layout, and its flash read back."""

import os
import shutil

from .common import erased_byte


def chip_file(folder, chip):
    return os.path.join(folder, f"mtd{chip.number}.bin")


def before_file(folder, chip):
    return os.path.join(folder, "before", f"mtd{chip.number}.bin")


def make_board(folder, table_text, parts, chips, reboot):
    with open(os.path.join(folder, "proc_mtd"), "wb") as f:
        f.write(table_text)
    with open(os.path.join(folder, "board.conf"), "w") as f:
        f.write(f"reboot={reboot}\n")
    for chip in chips:
        # NOR powers up locked; RAM (block2mtd, mtdram) has no unlock
        # (EOPNOTSUPP), NAND's nand_unlock answers ENOTSUPP (524) without
        # the chip's own.
        conf = (f"size=0x{chip.size:x}\nerasesize=0x{chip.erasesize:x}\n"
                f"lock={int(chip.type == 'nor')}\ntype={chip.type}\nwritesize={chip.writesize}\n")
        if chip.type == "nand":
            conf += f"subpagesize={chip.subpagesize}\nunlock_errno=524\n"
        conf += "".join(f"badblock=0x{at:x}\n" for at in sorted(chip.bad_blocks))
        if chip.erase_page:
            conf += f"erasepage={chip.erase_page}\n"
        if chip.device is None:
            conf += "nodes=none\n"  # no node, no line: only its partitions are listed
        else:
            conf += f"readonly={int(chip.device.read_only)}\n" + nodes(chip.device)
        with open(os.path.join(folder, f"mtd{chip.number}.conf"), "w") as f:
            f.write(conf)
    for p in parts:
        if p.chip.device is not p:
            with open(os.path.join(folder, f"mtd{p.number}.conf"), "w") as f:
                f.write(f"size=0x{p.size:x}\nerasesize=0x{p.erasesize:x}\nparent={p.chip.number}\n"
                        f"offset=0x{p.at:x}\nreadonly={int(p.read_only)}\n" + nodes(p))
    # Fills go into the chips' flash in the order given; each chip's flash
    # then is what it held before the run. An erased chip's file is made by
    # flx-sim when it first opens it.
    os.makedirs(os.path.join(folder, "before"))
    for p in sorted((p for p in parts if p.fill), key=lambda p: p.fill_order):
        path = chip_file(folder, p.chip)
        if not p.chip.filled:
            with open(path, "wb") as f:
                for piece in erased_chunks(p.chip.size):
                    f.write(piece)
            p.chip.filled = True
        with open(path, "r+b") as f:
            f.seek(p.at)
            for piece in fill_chunks(p):
                f.write(piece)
    for chip in chips:
        if chip.filled:
            shutil.copyfile(chip_file(folder, chip), before_file(folder, chip))


def nodes(p):
    """The board's nodes of the partition, as the simulator's keys."""
    dir_node, flat_node, block_node = p.nodes
    kind = {(True, True): "both", (True, False): "dir", (False, True): "flat",
            (False, False): "none"}[dir_node, flat_node]
    return f"nodes={kind}\nmtdblock={int(block_node)}\n"


def erased_chunks(size, chunk=1 << 20):
    for at in range(0, size, chunk):
        yield bytes([erased_byte]) * min(chunk, size - at)


def fill_chunks(p, chunk=1 << 20):
    """What a fill puts into the partition, a chunk at a time."""
    fill = p.fill[1]
    data, rest = (fill, erased_byte) if isinstance(fill, bytes) else (b"", fill)
    for at in range(0, p.size, chunk):
        piece = data[at:at + chunk]
        yield piece + bytes([rest]) * (min(chunk, p.size - at) - len(piece))


def window_chunks(path, p, chunk=1 << 20):
    """The partition's bytes in a chip's flash file, a chunk at a time; no
    file is a chip that is erased."""
    if not os.path.exists(path):
        yield from erased_chunks(p.size, chunk)
        return
    with open(path, "rb") as f:
        f.seek(p.at)
        for at in range(0, p.size, chunk):
            yield f.read(min(chunk, p.size - at))


def changed_extent(folder, p):
    """The first and past-the-last byte of the partition's flash that differ
    from before the run; None when none does."""
    first = last = None
    at = 0
    before = window_chunks(before_file(folder, p.chip), p)
    for new in window_chunks(chip_file(folder, p.chip), p):
        old = next(before)
        # The two chunks' XOR as one number: its highest set bit falls in
        # the first differing byte, its lowest in the last.
        differ = int.from_bytes(new, "big") ^ int.from_bytes(old, "big")
        if differ:
            if first is None:
                first = at + len(old) - 1 - (differ.bit_length() - 1) // 8
            last = at + len(old) - ((differ & -differ).bit_length() - 1) // 8
        at += len(old)
    return None if first is None else (first, last)


def differs_within(folder, p, ranges, chunk=1 << 20):
    """Whether a byte of the partition's flash in the ranges (its offsets)
    differs from before the run."""
    paths = [before_file(folder, p.chip), chip_file(folder, p.chip)]
    for start, end in ranges:
        for at in range(start, end, chunk):
            length = min(chunk, end - at)
            old, new = (read_or_erased(path, p.at + at, length) for path in paths)
            if old != new:
                return True
    return False


def read_or_erased(path, at, length):
    if not os.path.exists(path):
        return bytes([erased_byte]) * length
    with open(path, "rb") as f:
        f.seek(at)
        return f.read(length)


def write_flash_out(folder, parts, out):
    for p in parts:
        with open(os.path.join(out, f"mtd{p.number}.bin"), "wb") as f:
            for piece in window_chunks(chip_file(folder, p.chip), p):
                f.write(piece)
