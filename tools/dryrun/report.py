"""The report: flx's output as a terminal shows it, and what flx did to
each partition."""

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


def blocks(p, ranges):
    count = sum(b - a for a, b in merged(ranges)) // p.erasesize
    of = "" if count * p.erasesize == p.size else f" of {p.size // p.erasesize}"
    return f"{count}{of} block{'' if count == 1 else 's'} of 0x{p.erasesize:x}"


def session_text(p, s):
    """What one open of the device did, from its log lines; None: nothing."""
    said = []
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
        extra = [r for r in merged(s.erased) if not (first_block <= r[0] and r[1] <= block_end)]
        if extra:
            said.append("erased " + ", ".join(span(a, b) for a, b in extra))
    elif s.erased:
        whole = merged(s.erased) == [(0, p.size)]
        text = ("erased in full (" if whole else
                "erased " + ", ".join(span(a, b) for a, b in merged(s.erased)) + " (") + blocks(p, s.erased) + ")"
        if all(covers(s.read, a, b) for a, b in merged(s.erased)):
            text += ", each block read back"
        said.append(text)
    elif s.unlocked:
        ranges = merged(s.unlocked)
        said.append("unlocked" if ranges == [(0, p.size)] else
                    "unlocked " + ", ".join(span(a, b) for a, b in ranges))
    if s.failed:
        said.append("failed: " + "; ".join(collapsed(s.failed)))
    return "; ".join(said) if said else None


range_failure = re.compile(r"(MEMUNLOCK|MEMERASE) 0x([0-9a-f]+) 0x([0-9a-f]+) = (.+)")


def collapsed(failed):
    """The failed calls, a run of one call failing alike (flx's unlock of
    each block, on flash without lock bits) as one entry."""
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


def changes_through(q, p, story):
    """What flx did through q (another device) to p's flash: (kind, ranges
    in p's offsets) for what it unlocked, erased and wrote there."""
    if q is p or q.chip is not p.chip or q.at >= p.at + p.size or p.at >= q.at + q.size:
        return []
    kinds = {"unlocked": [], "erased": [], "written": []}
    for s in story.sessions:
        for kind, ranges in (("unlocked", s.unlocked), ("erased", s.erased),
                             ("written", [(at, at + count) for at, count, _ in s.writes])):
            for start, end in ranges:
                start, end = max(q.at + start, p.at) - p.at, min(q.at + end, p.at + p.size) - p.at
                if start < end:
                    kinds[kind].append((start, end))
    return [(kind, merged(ranges)) for kind, ranges in kinds.items() if ranges]


def through_text(p, q, changes):
    said = []
    for kind, ranges in changes:
        said.append(kind + (" in full" if ranges == [(0, p.size)] else
                            " " + ", ".join(span(a, b) for a, b in ranges)))
    return f"changed through mtd{q.number} \"{q.label}\": " + ", ".join(said)


def partition_text(p, story, part_way, extent, through):
    """through: (the other device, what it changed here) for each that did."""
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
    said += [through_text(p, q, changes) for q, changes in through]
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


def partitions_text(layout, run):
    """What flx did to each partition, and the reboot."""
    text = ""
    if not layout.snapshot:
        text += ("== which partitions share flash is unknown without the board's snapshot "
                 "(--sysfs; tools/dry-run --snapshot-line prints the line to run on the board): "
                 "each line of the table is shown as flash of its own\n")
    elif layout.unknown:
        text += ("== sysfs doesn't show which flash " +
                 ", ".join(f"mtd{p.number}" for p in layout.unknown) +
                 f" {'is' if len(layout.unknown) == 1 else 'are'} on ({virtual}): each is shown as "
                 f"flash of its own; --parent PART=DEVICE puts one on its parent's\n")
    text += "== what flx did to each partition:\n"
    for p in layout.parts:
        through = [(q, changes) for q in layout.parts
                   for changes in [changes_through(q, p, run.stories[q.number])] if changes]
        ro = ", read-only" if p.read_only else ""
        text += (f"mtd{p.number} \"{p.label}\" (0x{p.size:x}{placement(p)}{ro}{pages(p.chip)}): " +
                 partition_text(p, run.stories[p.number], run.part_way, run.extents[p.number],
                                through) + "\n")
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
