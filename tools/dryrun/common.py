"""What the modules share: the error that ends a dry run with status 2, text
files read as lines, and byte ranges."""

erased_byte = 0xFF
# The command as its user starts it, in its usage text and hints: the
# installed launcher sets flx-dry-run. The report itself names none, so it
# reads the same from a clone and from the package.
program = "tools/dry-run"


class DryRunError(Exception):
    """Bad input or a dry run that can't be made: one line, status 2."""


def text_lines(path, what):
    try:
        with open(path, "rb") as f:
            text = f.read()
    except OSError as e:
        raise DryRunError(f"{path}: {e.strerror}")
    try:
        lines = text.decode("utf-8").split("\n")
    except UnicodeDecodeError:
        raise DryRunError(f"{path}: not {what} (not text)")
    if lines[-1] == "":
        lines.pop()
    return text, lines


def dos_hint(line):
    return " (a carriage return: saved with DOS line ends?)" if "\r" in line else ""


def merged(ranges):
    out = []
    for start, end in sorted(ranges):
        if out and start <= out[-1][1]:
            out[-1] = (out[-1][0], max(out[-1][1], end))
        else:
            out.append((start, end))
    return out


def covers(ranges, start, end):
    return any(a <= start and end <= b for a, b in merged(ranges))


def span(start, end):
    return f"0x{start:x}..0x{end:x}"
