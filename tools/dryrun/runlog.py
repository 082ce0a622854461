"""The simulator's operation log, read back into what flx did to each device."""

import os
import re

from .common import DryRunError


class Session:
    """One open of a device to its close: what flx did through it."""

    def __init__(self, node):
        self.node = node    # the path flx opened
        self.block = "/dev/mtdblock" in node  # mtdblock's block device
        self.unlocked, self.erased, self.read = [], [], []  # (start, end) that succeeded
        self.unlocks = []   # (start, end, result) of every MEMUNLOCK asked
        self.writes = []    # (device offset, bytes, image offset)
        self.failed = []    # the log's other calls that failed, as it gives them

    def changed(self):
        return bool(self.unlocked or self.erased or self.writes)


class DeviceStory:
    def __init__(self):
        self.sessions, self.failed_opens = [], []
        self.open = None
        self.pending = []   # failed opens the lookup's next node may still put right


class Log:
    """What the log tells: each device's story, what flx opened outside the
    table, the reboot call's result (None: not made), the device flx touched
    last, whether the image was a stream (it can't seek), and flx's lookups
    of a name, in order: for each, the (path, result) of every open it made
    (each starts with its fopen of /proc/mtd, and opens the node of the
    line it chose, /dev/mtd/N else /dev/mtdN, or the name itself)."""

    def __init__(self, stories, paths, reboot, last, stream, lookups):
        self.stories, self.paths, self.reboot, self.last = stories, paths, reboot, last
        self.stream, self.lookups = stream, lookups


def failure(result):
    return result.startswith("-1 ")


device = r"(?P<device>mtd(?:block)?(?P<dev>\d+))"
log_patterns = {
    "open": r"open (?P<path>\S*) (?P<flags>\S+) = (?P<result>mtd(?:block)?(?P<dev>\d+)|fd\d+|-1 \S+)",
    "close": rf"close {device}",
    "range": rf"ioctl {device} (?P<call>MEMUNLOCK|MEMERASE) 0x(?P<start>[0-9a-f]+) "
             r"0x(?P<length>[0-9a-f]+) = (?P<result>.+)",
    "info": rf"ioctl {device} MEMGETINFO = (?P<result>.+)",
    "device_io": rf"(?P<call>read|write) {device} @0x(?P<at>[0-9a-f]+) (?P<count>\d+) = (?P<result>.+)",
    "device_lseek": rf"lseek {device} \S+ \S+ = (?P<result>.+)",
    "image_read": r"read fd(?P<fd>\d+) \d+ = (?P<result>.+)",
    "image_lseek": r"lseek fd(?P<fd>\d+) \S+ \S+ = (?P<result>.+)",
    "path_ioctl": r"ioctl fd(?P<fd>\d+) (?P<call>.*)",
    "reboot": r"reboot \S+ \S+ \S+ \S+ = (?P<result>.+)",
    "quiet": r"sync|fopen /proc/mtd = .*|close fd\d+",
}
log_patterns = {kind: re.compile(pattern) for kind, pattern in log_patterns.items()}
# A node of a listed device: the simulator's, a plain decimal number.
node = re.compile(r"/dev/mtd(?:/|block)?(0|[1-9]\d*)")


def read_log(path, parts):
    """The run's Log, read back from the simulator's."""
    stories = {p.number: DeviceStory() for p in parts}
    paths, path_of, reboot, last = [], {}, None, None  # path_of: a path's entry by its descriptor
    image_at, image_fd = {}, None  # the image's position, as flx has read it
    stream, lookups = False, []
    lines = open(path).read().splitlines() if os.path.exists(path) else []
    for line in lines:
        kind, m = next(((kind, m) for kind, pattern in log_patterns.items()
                        for m in [pattern.fullmatch(line)] if m), (None, None))
        if kind is None:
            raise DryRunError(f"the simulator's log holds a line this tool doesn't know: {line}")
        result = m.groupdict().get("result", "")
        if line.startswith("fopen /proc/mtd "):
            lookups.append([])
        if kind == "open" and lookups:
            lookups[-1].append((m["path"], result))
        if kind == "open":
            node_of = node.fullmatch(m["path"])
            if m["dev"]:
                last = int(m["dev"])
                story = stories[last]
                story.pending = []  # /dev/mtd/N missing, /dev/mtdN opened: the lookup's way
                story.open = Session(m["path"])
                story.sessions.append(story.open)
            elif node_of and int(node_of[1]) in stories:
                last = int(node_of[1])
                stories[last].pending.append(line)
            else:
                last = None
                if result.startswith("fd"):
                    path_of[int(result[2:])] = len(paths)
                shown = m["path"] or '"" (the empty name)'
                paths.append(f"{shown}: open {m['flags']} = {result}")
        elif kind == "path_ioctl":
            paths[path_of[int(m["fd"])]] += f"; {m['call']}"
        elif kind == "image_read" and not failure(result):
            image_fd = int(m["fd"])
            image_at[image_fd] = image_at.get(image_fd, 0) + int(result)
        elif kind == "image_lseek":
            if not failure(result):
                image_at[int(m["fd"])] = int(result)
            elif result == "-1 ESPIPE":
                stream = True
        elif kind == "reboot":
            reboot = result
        elif "dev" in m.groupdict():  # a call on an open device
            last = int(m["dev"])
            story = stories[last]
            s = story.open
            if kind == "close":
                story.open = None
                continue
            call = line.replace(f"{m['device']} ", "", 1).removeprefix("ioctl ")
            if kind == "range" and m["call"] == "MEMUNLOCK":
                start = int(m["start"], 16)
                s.unlocks.append((start, start + int(m["length"], 16), result))
                if not failure(result):
                    s.unlocked.append((start, start + int(m["length"], 16)))
            elif failure(result):
                s.failed.append(call)
            elif kind == "range":
                start = int(m["start"], 16)
                s.erased.append((start, start + int(m["length"], 16)))
            elif kind == "device_io":
                at, count, done = int(m["at"], 16), int(m["count"]), int(result)
                if done < count:
                    s.failed.append(call)
                if done == 0:
                    continue
                if m["call"] == "read":
                    s.read.append((at, at + done))
                else:
                    # The chunk written is what flx read last from the image.
                    s.writes.append((at, done, image_at.get(image_fd, 0) - count))
    for story in stories.values():
        story.failed_opens = story.pending
    return Log(stories, paths, reboot, last, stream, lookups)
