"""One run of flx-sim on a simulated board, read back: flx's output and
status, and what it did to each partition."""

import contextlib
import os
import shutil
import subprocess
import tempfile

from .board import changed_extent, make_board
from .common import DryRunError
from .runlog import read_log, read_lookups


class Run:
    """What one run of flx did: its output, its status and, per partition,
    the log's story and the span of its flash that changed."""

    def __init__(self, done, stories, paths, reboot, last, extents):
        self.stdout, self.stderr, self.returncode = done.stdout, done.stderr, done.returncode
        self.stories, self.paths, self.reboot, self.extents = stories, paths, reboot, extents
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
        stories, paths, reboot_result, last = read_log(os.path.join(folder, "log"), layout.parts)
        extents = {p.number: changed_extent(folder, p) for p in layout.parts}
        run = Run(done, stories, paths, reboot_result, last, extents)
        run.folder = folder
        run.lookups = read_lookups(os.path.join(folder, "log"))
        yield run
    finally:
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)
