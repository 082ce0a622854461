"""The report: flx's output as a terminal shows it, what the dry run can't
know or assumed, and what flx did to each partition."""

import re

from .common import covers, merged, span
from .snapshot import virtual


def terminal_view(data):
    """stderr as a terminal shows it: a backspace steps back over the last
    mark, so the last one stays on screen."""
    lines, line, column = [], [], 0
    for ch in data.decode("utf-8", "replace"):
        if ch == "\b":
            column = max(column - 1, 0)
        elif ch == "\n":
            lines.append("".join(line) + "\n")
            line, column = [], 0
        else:
            line[column:column + 1] = [ch]
            column += 1
    if line:
        lines.append("".join(line))
    return "".join(lines)


def plural(count, noun):
    return f"{count} {noun}{'' if count == 1 else 's'}"


def blocks(p, ranges):
    count = sum(b - a for a, b in merged(ranges)) // p.erasesize
    if count * p.erasesize == p.size:
        return f"{plural(count, 'block')} of 0x{p.erasesize:x}"
    return f"{count} of {p.size // p.erasesize} blocks of 0x{p.erasesize:x}"


def outside(ranges, start, end):
    """The parts of the ranges outside [start, end)."""
    out = []
    for a, b in merged(ranges):
        out += [r for r in ((a, min(b, start)), (max(a, end), b)) if r[0] < r[1]]
    return out


# What MEMUNLOCK's answer means: flx ignores every refusal.
def unlock_answer(result):
    if result == "0":
        return "lock bits lifted"
    if result == "-1 EOPNOTSUPP":
        return "no lock bits (EOPNOTSUPP), which flx ignores"
    if result == "-1 524":
        return "no lock bits (524, NAND's ENOTSUPP), which flx ignores"
    return f"refused ({result}), which flx ignores"


benign_answers = ("0", "-1 EOPNOTSUPP", "-1 524")


def unlock_text(p, s):
    """An unlock's own session says what it asked and what the chip
    answered; an erase's unlock of each block, only a refusal."""
    answers = sorted({result for _, _, result in s.unlocks})
    if s.erased or s.writes:
        odd = [(start, end, r) for start, end, r in s.unlocks if r not in benign_answers]
        if not odd:
            return None
        return (f"each block's unlock asked ({len(s.unlocks)} calls over "
                f"{span(min(a for a, _, _ in odd), max(b for _, b, _ in odd))}): " +
                ", ".join(unlock_answer(r) for r in sorted({r for _, _, r in odd})))
    ranges = merged([(start, end) for start, end, _ in s.unlocks])
    where = "" if ranges == [(0, p.size)] else " for " + ", ".join(span(a, b) for a, b in ranges)
    return f"unlock asked{where}: " + ", ".join(unlock_answer(r) for r in answers)


def session_text(p, s):
    """What one open of the device did, from its log lines; None: nothing."""
    said = []
    if s.unlocks and not (s.erased or s.writes):
        said.append(unlock_text(p, s))
    if s.writes:
        pieces = []
        for at, count, image in s.writes:
            if pieces and pieces[-1][0] + pieces[-1][1] == at and pieces[-1][2] + pieces[-1][1] == image:
                pieces[-1] = (pieces[-1][0], pieces[-1][1] + count, pieces[-1][2])
            else:
                pieces.append((at, count, image))
        total = sum(count for _, count, _ in pieces)
        where = ", ".join(f"at {span(at, at + count)} from offset {image} of the image"
                          for at, count, image in pieces)
        text = f"written {total} bytes " + ("" if len(pieces) == 1 else f"in {len(pieces)} pieces: ") + where
        end = pieces[-1][0] + pieces[-1][1]
        block_end = min(-(-end // p.erasesize) * p.erasesize, p.size)
        if end < block_end:
            text += (f", the rest of its last block erased ({span(end, block_end)})"
                     if covers(s.erased, end, block_end) else
                     f", the rest of its last block not erased ({span(end, block_end)} as it was)")
        said.append(text)
        first_block = pieces[0][0] // p.erasesize * p.erasesize
        extra = outside(s.erased, first_block, block_end)
        if extra:
            # Erased ahead of a chunk that never went in (a failed write).
            count = sum(b - a for a, b in extra) // p.erasesize
            said.append(f"the {'block' if count == 1 else f'{count} blocks'} past the data erased (" +
                        ", ".join(span(a, b) for a, b in extra) + ")")
    elif s.erased:
        whole = merged(s.erased) == [(0, p.size)]
        text = ("erased in full (" if whole else
                "erased " + ", ".join(span(a, b) for a, b in merged(s.erased)) + " (") + blocks(p, s.erased) + ")"
        if all(covers(s.read, a, b) for a, b in merged(s.erased)):
            text += ", each block read back"
        said.append(text)
    if s.unlocks and (s.erased or s.writes):
        said += [t for t in [unlock_text(p, s)] if t]
    if s.failed:
        failed = "; ".join(collapsed(s.failed))
        said.append(f"opened as {s.node}, mtdblock's block device: {failed}" if s.block else
                    f"failed: {failed}")
    return "; ".join(said) if said else None


range_failure = re.compile(r"(MEMUNLOCK|MEMERASE) 0x([0-9a-f]+) 0x([0-9a-f]+) = (.+)")


def collapsed(failed):
    """The failed calls, a run of one call failing alike as one entry."""
    out, run = [], []

    def flush():
        if len(run) > 1:
            call, result = run[0][0], run[0][3]
            start, end = min(r[1] for r in run), max(r[2] for r in run)
            out.append(f"{call} = {result} ({len(run)} calls over {span(start, end)})")
        elif run:
            out.append(run[0][4])
        run.clear()

    for text in failed:
        m = range_failure.fullmatch(text)
        if not m:
            flush()
            out.append(text)
            continue
        entry = (m[1], int(m[2], 16), int(m[2], 16) + int(m[3], 16), m[4], text)
        if run and (run[0][0], run[0][3]) != (entry[0], entry[3]):
            flush()
        run.append(entry)
    flush()
    return out


def through_text(p, q, changes, differs):
    said = []
    for kind, ranges in changes:
        said.append(kind + (" in full" if ranges == [(0, p.size)] else
                            " " + ", ".join(span(a, b) for a, b in ranges)))
    return f"{'changed' if differs else 'reached'} through mtd{q.number} \"{q.label}\": " + ", ".join(said)


def partition_text(p, story, part_way, extent, through):
    """through: (the other device, what flx did here through it, whether a
    byte changed there) for each that reached it."""
    said = []
    for s in story.sessions:
        text = session_text(p, s)
        if text and s is part_way:
            text = "left part-way: " + text
        if text:
            said.append(text)
    if story.failed_opens:
        said.append("failed: " + "; ".join(story.failed_opens))
    changed = any(s.changed() for s in story.sessions)
    if not changed and not through:
        said.insert(0, "untouched (opened, its size asked)" if story.sessions and not said else
                    "untouched")
    said += [through_text(p, q, changes, differs) for q, changes, differs in through]
    if extent:
        said.append(f"its flash differs from before in {span(*extent)}")
    elif changed or through:
        said.append("no byte of its flash differs from before")
    return "; ".join(said)


def pages(chip):
    if chip.type != "nand":
        return ""
    sub = "" if chip.subpagesize == chip.writesize else f", subpages of {chip.subpagesize}"
    return f", NAND: pages of {chip.writesize} bytes{sub}"


def placement(p):
    """Where a partition's bytes are, when it shares a chip."""
    if p.chip.device is p:
        return ""
    return f" at 0x{p.at:x} of {p.chip.name}"


def named(p):
    return f"mtd{p.number} \"{p.label}\""


def output_text(run):
    """flx's stdout, its stderr as a terminal shows it and its exit status,
    as the report's first lines (bytes: stdout is flx's own)."""
    newline = "" if run.stdout.endswith(b"\n") or not run.stdout else " (no newline at its end)"
    text = (f"== flx's stdout{newline}:" + ("" if run.stdout else " nothing") + "\n").encode()
    text += run.stdout + (b"\n" if newline else b"")
    stderr = terminal_view(run.stderr)
    newline = " (no newline at its end)" if stderr and not stderr.endswith("\n") else ""
    text += (f"== flx's stderr, as a terminal shows it{newline}:" + ("" if stderr else " nothing") +
             "\n" + stderr + ("\n" if newline else "")).encode()
    return text + f"== flx's exit status: {run.said_status}\n".encode()


def erases_on(p, run):
    """What flx erased of p, through it or another device on its flash,
    each as (how: "erase" or "write", ranges in p's offsets). An erase asks
    MEMUNLOCK before each block, a write's erase ahead never does."""
    out = []
    for q in [p] + [q for q, _, _ in run.through[p.number]]:
        for s in run.stories[q.number].sessions:
            if not s.erased:
                continue
            ranges = [(max(q.at + a, p.at) - p.at, min(q.at + b, p.at + p.size) - p.at)
                      for a, b in s.erased]
            ranges = [(a, b) for a, b in ranges if a < b]
            if ranges:
                out.append(("erase" if s.unlocks else "write", ranges))
    return out


def bad_block_text(layout, run, p):
    count, placed = layout.bad_blocks(p)
    if not count and not placed:
        return None
    at = ", ".join(f"0x{offset:x}" for offset in placed)
    if count is None or count == len(placed):
        known = (f"{plural(len(placed), 'bad block')}" if count is None else
                 f"{plural(count, 'bad block')} (sysfs's bad_blocks)")
        return (f"{named(p)} has {known}, at {at} (--bad-block): an erase over "
                f"{'it' if len(placed) == 1 else 'one'} fails there (EIO), as on the board")
    text = (f"{named(p)} has {plural(count, 'bad block')} (sysfs's bad_blocks), " +
            (f"{at} placed by --bad-block, the rest not" if placed else
             "which the dry run doesn't place") + " (--bad-block PART=OFFSET places one): ")
    erases = erases_on(p, run)
    if not erases:
        return text + "flx erased none of it, so no bad block changes this run"
    ranges = merged([r for _, ranges in erases for r in ranges])
    hows = sorted({how for how, _ in erases})
    messages = {"erase": "an erase with \"Failed to erase block on NAME at 0xOFFSET\" (the blocks "
                         "before it erased)",
                "write": "a write with \"Erasing mtd failed: NAME\" (the data before it written)"}
    return text + (f"flx erased {', '.join(span(a, b) for a, b in ranges)} of it here; if a bad "
                   f"block lies there, the board's flx stops at it with status 1: " +
                   ", ".join(messages[how] for how in hows))


def notes_text(layout, run):
    """What the dry run can't know, or assumed, said once: the lines before
    the partitions."""
    notes = []
    if not layout.snapshot:
        notes.append("which partitions share flash is unknown without the board's snapshot "
                     "(--sysfs; --snapshot-line prints the line to run on the board): "
                     "each line of the table is shown as flash of its own, with the one node "
                     "devtmpfs makes (/dev/mtdN)")
    if layout.assumed:
        which = ("the snapshot is" if len(layout.assumed) == len(layout.parts) else
                 "the snapshot's lines for " + ", ".join(f"mtd{p.number}" for p in layout.assumed) +
                 " are")
        notes.append(f"{which} an older line's, without the device nodes and bad blocks: assumed "
                     f"the one node devtmpfs makes (/dev/mtdN) and no bad blocks "
                     f"(--snapshot-line prints the line that records them)")
    if layout.unknown:
        notes.append("sysfs doesn't show which flash " +
                     ", ".join(f"mtd{p.number}" for p in layout.unknown) +
                     f" {'is' if len(layout.unknown) == 1 else 'are'} on ({virtual}): each is shown as "
                     f"flash of its own; --parent PART=DEVICE puts one on its parent's, "
                     f"--parent PART=own says it is on flash of its own")
    for p in layout.parts:
        text = bad_block_text(layout, run, p)
        if text:
            notes.append(text)
    for p in layout.off_page:
        page, into = p.chip.erase_page, p.at % p.chip.erase_page
        chip = p.chip.device
        notes.append(f"{named(p)} starts 0x{into:x} bytes into a {page // 1024} KiB page of "
                     f"{named(chip)}, taken for block2mtd's (RAM under {virtual}, not mtdram's): "
                     f"block2mtd erases whole pages, so the erase of one of its blocks erases the "
                     f"0x{into:x} bytes before the block and leaves the block's last 0x{into:x}, "
                     f"here as on the board")
    if any(s.unlocks and p.chip.type == "nor" for p in layout.parts
           for s in run.stories[p.number].sessions):
        notes.append("sysfs doesn't show whether a chip has lock bits: the simulated NOR has them, "
                     "all set at power-on, and lifts them when flx asks (\"unlock asked\" below); "
                     "a chip without them answers EOPNOTSUPP, which flx ignores")
    if run.stream:
        notes.append("the image is a stream (a pipe, a FIFO): how many bytes each of flx's reads "
                     "takes follows the writer's timing, so on the board the -v counts, the marks "
                     "and, on NAND, where a write fails can differ from these")
    return "".join(f"== {note}\n" for note in notes)


def partitions_text(layout, run):
    """The notes, what flx did to each partition, and the reboot."""
    text = notes_text(layout, run) + "== what flx did to each partition:\n"
    for p in layout.parts:
        ro = ", read-only" if p.read_only else ""
        text += (f"{named(p)} (0x{p.size:x}{placement(p)}{ro}{pages(p.chip)}): " +
                 partition_text(p, run.stories[p.number], run.part_way, run.extents[p.number],
                                run.through[p.number]) + "\n")
    if run.paths:
        text += ("== names that no partition took, opened as paths on this machine:\n" +
                 "".join(f"{path}\n" for path in run.paths))
    return text + ("== reboot: " + ("not asked" if run.reboot is None else
                                    "asked; the board went down inside the call"
                                    if run.reboot == "down" else
                                    f"asked; the call returned {run.reboot}") + "\n")


def report_text(layout, run):
    """The whole report, as the dry run prints it (bytes: flx's stdout is its own)."""
    return output_text(run) + partitions_text(layout, run).encode()
