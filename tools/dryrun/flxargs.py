"""flx's command line as flx reads it (front/main.cpp): the names it looks up
(each -e it keeps, then the target), the image and what a write takes of
it; and which of flx's lookup rules (flash/lookup.cpp, README's "Which
device a name picks") a line of /proc/mtd answers a name by."""

import os
import re

INT_MAX, INT_MIN, UINT32_MAX = 2**31 - 1, -2**31, 2**32 - 1


class Command:
    """names: (the option it came with, "-e" or None for the target, the
    name) in flx's order; image: a write's image argument, else None;
    offset, length: -o and -l as flx holds them (length None: not given);
    usage: flx prints its usage text (no name is looked up)."""

    def __init__(self):
        self.erase, self.target, self.image = [], None, None
        self.offset, self.length, self.usage = 0, None, False

    @property
    def names(self):
        return [("-e", name) for name in self.erase] + \
            ([(None, self.target)] if self.target is not None else [])

    def probed(self):
        """The names in the order the preflight looks them up: each -e once
        (not one that is the target's text), then the target."""
        out = []
        for name in self.erase:
            if name != self.target and name not in out:
                out.append(name)
        return out + ([self.target] if self.target is not None else [])


def number_argument(text):
    """-o's and -l's number: strtol's reading of decimal digits, held to an int."""
    m = re.match(r"[ \t\n\v\f\r]*([+-]?\d+)", text)
    value = int(m[1]) if m else 0
    return max(INT_MIN, min(INT_MAX, value))


def read_command(args):
    """The Command of flx ARGS, read as glibc's getopt reads "vwrqe:o:l:"
    (flx-sim's): options anywhere before "--" (but with POSIXLY_CORRECT,
    which stops at the first other word), then the command words."""
    command, words = Command(), []
    i = 0
    while i < len(args):
        arg = args[i]
        i += 1
        if arg == "--":
            words += args[i:]
            break
        if not arg.startswith("-") or arg == "-":
            if "POSIXLY_CORRECT" in os.environ:
                words += args[i - 1:]
                break
            words.append(arg)
            continue
        at = 1
        while at < len(arg):
            letter = arg[at]
            at += 1
            if letter in "vwrq":
                continue
            if letter not in "eol":
                command.usage = True
                return command
            if at < len(arg):
                value, at = arg[at:], len(arg)
            elif i < len(args):
                value, i = args[i], i + 1
            else:
                command.usage = True
                return command
            if letter == "e":
                if len(command.erase) < 3:
                    command.erase.append(value)
                else:
                    command.erase[2] = value  # a fourth replaces the third
            elif letter == "o":
                command.offset = number_argument(value)
            else:
                command.length = number_argument(value) & UINT32_MAX
    shapes = {"unlock": 2, "erase": 2, "write": 3}
    if len(words) < 2 or shapes.get(words[0]) != len(words):
        command.usage, command.erase = True, []
        return command
    if words[0] == "write":
        command.image = words[1]
    command.target = words[-1]
    return command


def image_take(command, size):
    """The bytes a write takes of a regular file of size bytes, as the
    preflight measures it against the target."""
    count = max(size - max(command.offset, 0), 0)
    if command.length not in (None, 0, UINT32_MAX):
        count = min(count, command.length)
    return count


def pick_rule(line, name):
    """The rule by which flx's lookup takes a line of /proc/mtd
    ('mtd4: 001a0000 00010000 "linux"') for name: "whole label", "whole
    device", "part of a label", "part of a device part"; None when the line
    doesn't hold the name (flx opened it as a path)."""
    colon = line.find(":")
    if name == "" or not line.startswith("mtd") or colon < 0:
        return None
    quote = line.find('"', colon + 1)
    last = line.rfind('"')
    if quote >= 0 and last > quote and line[quote + 1:last] == name:
        return "whole label"
    if name in (line[:colon], line[:colon + 1]):
        return "whole device"
    if quote >= 0 and name in line[quote:]:
        return "part of a label"
    if re.search(r"\d", name) and name in line[:colon + 1]:
        return "part of a device part"
    return None
