"""One run of flx-sim on a simulated board, read back: flx's output and
status, and what it did to each partition."""

import contextlib
import os
import shutil
import subprocess
import tempfile

from .board import changed_extent, differs_within, make_board
from .common import DryRunError, merged
from .runlog import read_log


class Run:
    """What one run of flx did: its output, its status and, per partition,
    the log's story and the span of its flash that changed; `stream`:
    the image was a stream, whose pieces follow its writer's timing."""

    def __init__(self, done, log, extents):
        self.stdout, self.stderr, self.returncode = done.stdout, done.stderr, done.returncode
        self.stories, self.paths, self.reboot, self.extents = log.stories, log.paths, log.reboot, extents
        self.stream, self.lookups = log.stream, log.lookups
        stories, reboot, last = log.stories, log.reboot, log.last
        if self.returncode == -9 and reboot == "down":
            self.status = 0
            self.said_status = ("none: the board went down inside the reboot call, which flx makes "
                                "only after a successful run")
        elif self.returncode in (0, 1):
            self.status = self.returncode
            self.said_status = str(self.status)
        else:
            self.status = 2
            how = (f"signal {-self.returncode}" if self.returncode < 0 else
                   f"status {self.returncode}")
            self.said_status = f"none: flx-sim ended with {how}"
        # flx stopped on a failure while working on the device it touched
        # last; a refused reboot comes after all the flash work.
        self.part_way = None
        if self.status == 1 and reboot is None and last is not None and \
                stories[last].sessions and stories[last].sessions[-1].changed():
            self.part_way = stories[last].sessions[-1]


def changes_through(q, p, story):
    """What flx did through q (another device) to p's flash: (kind, ranges
    in p's offsets) for the unlocks the chip took, what it erased (in
    block2mtd's whole pages) and what flx wrote there."""
    if q is p or q.chip is not p.chip or q.at >= p.at + p.size or p.at >= q.at + q.size:
        return []
    page = p.chip.erase_page
    kinds = {"unlock asked": [], "erased": [], "written": []}
    for s in story.sessions:
        for kind, ranges in (("unlock asked", s.unlocked), ("erased", s.erased),
                             ("written", [(at, at + count) for at, count, _ in s.writes])):
            for start, end in ranges:
                start, end = q.at + start, q.at + end
                if kind == "erased" and page:
                    first = start - start % page
                    start, end = first, first + (end - start) // page * page
                start, end = max(start, p.at) - p.at, min(end, p.at + p.size) - p.at
                if start < end:
                    kinds[kind].append((start, end))
    return [(kind, merged(ranges)) for kind, ranges in kinds.items() if ranges]


@contextlib.contextmanager
def run_flx(flx_sim, layout, flx_args, reboot, keep=False, stdin=None):
    """Runs flx ARGS on a fresh board of the layout, and gives the Run while
    the board's folder (its `folder`) is there; it goes afterwards, but with
    keep. stdin: flx's standard input, if not this command's."""
    folder = tempfile.mkdtemp(prefix="flx-dry-run.")
    try:
        make_board(folder, layout.table_text, layout.parts, layout.chips, reboot)
        env = dict(os.environ, FLX_SIM_BOARD=folder)
        try:
            # flx gets what the caller gave this command: standard input and
            # every descriptor it opened (a <(...) image), and "flx" as argv[0].
            done = subprocess.run(["flx"] + flx_args, executable=flx_sim, env=env, close_fds=False,
                                  stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        except OSError as e:
            raise DryRunError(f"{flx_sim}: {e.strerror}")
        log = read_log(os.path.join(folder, "log"), layout.parts)
        extents = {p.number: changed_extent(folder, p) for p in layout.parts}
        run = Run(done, log, extents)
        run.folder = folder
        # What flx did to each partition through the others on its flash,
        # and whether a byte changed where it erased or wrote.
        run.through = {p.number: [(q, changes, differs_within(folder, p, [
            r for kind, ranges in changes if kind != "unlock asked" for r in ranges]))
            for q in layout.parts for changes in [changes_through(q, p, log.stories[q.number])]
            if changes] for p in layout.parts}
        yield run
    finally:
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)
