"""The board file: what the dry run needs about a board in one text file (its
name, its /proc/mtd and its snapshot), written on the board by the line
--board-line prints, and read back into its parts for the table's and the
snapshot's readers."""

from . import common
from .common import DryRunError, dos_hint, text_lines
from .snapshot import snapshot_line

name_heading = "== board: "
table_heading = "== /proc/mtd"
snapshot_heading = "== /sys/class/mtd"


def shell_word(text):
    """text as one word of sh, taken as it is: in single quotes, each quote of
    its own closed, escaped and reopened."""
    return "'" + text.replace("'", "'\\''") + "'"


def board_line(name=None):
    """The line of busybox sh that writes the board file to its stdout: one
    subshell, so that `LINE > board.txt` takes all of it and leaves the
    shell where it was. The name is the caller's, else the kernel's
    hostname (what `hostname` prints; busybox builds may lack the applet)."""
    if name is not None and ("\n" in name or "\r" in name):
        raise DryRunError("--board-line: a board's name is one line")
    said = '"$(cat /proc/sys/kernel/hostname)"' if name is None else shell_word(name)
    return (f"(printf '{name_heading}%s\\n' {said}; echo '{table_heading}'; cat /proc/mtd; "
            f"echo '{snapshot_heading}'; {snapshot_line})")


class BoardFile:
    """A board file split: the board's name, and its table and snapshot as
    (text, lines, the file's number of the first line) for read_table and
    read_snapshot, which name the file's own lines."""

    def __init__(self, path, name, table, snapshot):
        self.path, self.name, self.table, self.snapshot = path, name, table, snapshot


def read_board_file(path):
    _, lines = text_lines(path, "a board file")

    def refuse(number, line, wanted):
        raise DryRunError(f"{path}:{number}: not {wanted} of a board file ({common.program} --board-line)"
                          f"{dos_hint(line)}: {line.rstrip(chr(13))}")

    if not lines or not lines[0].startswith(name_heading) or "\r" in lines[0]:
        refuse(1, lines[0] if lines else "", f'its first line ("{name_heading}NAME")')
    if len(lines) < 2 or lines[1] != table_heading:
        refuse(2, lines[1] if len(lines) > 1 else "", f'its second line ("{table_heading}")')
    cut = None
    for number, line in enumerate(lines[2:], 3):
        if line == snapshot_heading and cut is None:
            cut = number
        elif line.startswith("== "):
            refuse(number, line, "a line")
    if cut is None:
        raise DryRunError(f'{path}: no line "{snapshot_heading}" (the snapshot\'s heading): '
                          f"not a board file ({common.program} --board-line)")

    def part(first, end):
        chosen = lines[first - 1:end - 1]
        return "".join(f"{line}\n" for line in chosen).encode(), chosen, first

    return BoardFile(path, lines[0][len(name_heading):], part(3, cut), part(cut + 1, len(lines) + 1))
