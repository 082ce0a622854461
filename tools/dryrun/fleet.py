"""A fleet: one flx command line tried on every board file of a folder
(NAME.board, each with an optional NAME.options beside it), the boards side
by side on the machine's cores, and the table of what it did on each."""

import copy
import os
import pickle
import selectors
import shlex
import stat
import sys
import traceback

from . import common, outputs
from .boardfile import read_board_file
from .common import DryRunError
from .flxargs import image_take, pick_rule, read_command
from .flxsim import flx_sim_binary, refuse_real_flash
from .layout import read_layout
from .options import board_options, parse_options
from .report import report_text
from .run import run_flx
from .runlog import node

board_suffix, options_suffix = ".board", ".options"


class Pick:
    """Which device a name of the command line picked, and by which rule:
    device (its number; None: none of the table's), rule ("whole label",
    ..., "path"; None: not looked up), opened (the last open's result)."""

    def __init__(self, option, name, device=None, label=None, rule=None, opened=None):
        self.option, self.name, self.device, self.label = option, name, device, label
        self.rule, self.opened = rule, opened

    def cell(self):
        if self.rule is None:
            return "not looked up"
        if self.device is None:
            return f"none (a path: {'opened here' if self.opened.startswith('fd') else self.opened})"
        failed = "" if self.opened.startswith("mtd") else f", {self.opened}"
        return f"mtd{self.device} ({self.rule}){failed}"


class Board:
    """One row of the table: the board file's name (NAME of NAME.board) and
    the name it records, flx's status, the picks, the image's fit (bytes
    it takes, the target's size), the partitions whose flash changed
    ((number, label)), what the run flagged, and the report; error: why
    the dry run couldn't be made (status 2)."""

    def __init__(self, name):
        self.name, self.recorded = name, None
        self.status, self.said_status, self.error = None, None, None
        self.picks, self.fit, self.changed, self.flags = [], None, [], []
        self.report = b""

    def failures(self):
        """Why the board fails the fleet: flx's status, a part of a label."""
        why = [] if self.status in (0, None) else [f"flx's status {self.status}"]
        return why + [f"{p.name} picked by a part of a label" for p in self.picks
                      if p.rule == "part of a label"]


def picks_of(command, lookups, parts):
    """Each name's Pick, from the preflight's lookups (the first, in
    command.probed() order) and the table's lines."""
    by_number = {p.number: p for p in parts}
    found = {}
    for name, opens in zip(command.probed(), lookups):
        if not opens:
            continue
        path, result = opens[-1]
        numbers = {int(n[1]) for n in (node.fullmatch(p) for p, _ in opens) if n}
        device = result[3:].removeprefix("block") if result.startswith("mtd") else None
        number = int(device) if device is not None else \
            numbers.pop() if len(numbers) == 1 and path != name else None
        p = by_number.get(number)
        rule = pick_rule(p.line, name) if p is not None else None
        if rule is None and path == name:
            rule = "path"  # no line holds it: the name itself was opened
        if rule is None:
            raise DryRunError(f"flx opened {path} for the name {name}, which its line doesn't hold")
        found[name] = Pick(None, name, number if p is not None else None,
                           p.label if p is not None else None, rule, result)
    out = []
    for option, name in command.names:
        pick = copy.copy(found.get(name, Pick(None, name)))
        pick.option = option
        out.append(pick)
    return out


def fill_board(board, layout, run, command, image_size):
    board.status, board.said_status = run.status, run.said_status
    board.picks = picks_of(command, run.lookups, layout.parts)
    target = board.picks[-1] if command.target is not None else None
    if command.image is not None and image_size is not None and target is not None and \
            target.device is not None:
        size = next(p.size for p in layout.parts if p.number == target.device)
        board.fit = (image_take(command, image_size), size)
    board.changed = [(p.number, p.label) for p in layout.parts if run.extents[p.number]]
    for pick in board.picks:
        if pick.rule == "part of a label":
            board.flags.append(f"{pick.name} by a part of a label")
        elif pick.rule == "path":
            board.flags.append(f"{pick.name} opened as a path")
    if layout.unknown:
        board.flags.append("unknown place: " + ", ".join(f"mtd{p.number}" for p in layout.unknown))
    bad = [(p, layout.bad_blocks(p)) for p in layout.parts]
    bad = [(p, count, placed) for p, (count, placed) in bad if count or placed]
    for p, count, placed in bad:
        count = len(placed) if count is None else count
        board.flags.append(f"mtd{p.number}: {count} bad block{'' if count == 1 else 's'}"
                           f"{f', {len(placed)} placed' if placed else ''}")
    for p in layout.off_page:
        board.flags.append(f"mtd{p.number} off block2mtd's pages")
    if layout.assumed:
        board.flags.append("an older snapshot line (nodes assumed)")
    board.report = report_text(layout, run)
    if run.status == 2:
        board.error = f"flx-sim did not end as flx does ({run.said_status})"


def read_options_file(path, options):
    """The options of NAME.options added to options: shell words, an option
    and its value on one line, "#" starting a comment; only the options of
    one board, a file's path taken from the file's folder."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
    except OSError as e:
        raise DryRunError(f"{path}: {e.strerror}")
    except UnicodeDecodeError:
        raise DryRunError(f"{path}: not an options file (not text)")
    fills = len(options["fills"])
    for number, line in enumerate(text.split("\n"), 1):
        where = f"{path}:{number}"
        try:
            words = shlex.split(line, comments=True)
        except ValueError as e:
            raise DryRunError(f"{where}: {e}")
        if not words:
            continue
        given = len(options["given"])
        try:
            parsed, end = parse_options(words, options)
        except DryRunError as e:
            raise DryRunError(f"{where}: {e}")
        for option in options["given"][given:]:
            if option not in board_options:
                raise DryRunError(f"{where}: {option} is no option of one board (its options: "
                                  f"{', '.join(board_options)})")
        if end < len(words):
            raise DryRunError(f"{where}: {words[end]} is no option")
    folder = os.path.dirname(path)
    for i in range(fills, len(options["fills"])):
        option, (part, value) = options["fills"][i]
        if option == "--fill-file":
            options["fills"][i] = (option, (part, os.path.join(folder, value)))


def stdin_image():
    """Where a write of "-" starts in this command's standard input, which
    every board must read from there: a regular file's position. A stream
    can be read once, by one flx."""
    try:
        st = os.fstat(0)
    except OSError:
        raise DryRunError("--boards: flx's image is standard input, which is closed")
    if not stat.S_ISREG(st.st_mode):
        raise DryRunError(f"--boards: flx's image is standard input, {kind(st.st_mode)}, not a regular "
                          f"file: every board reads it from where it is, which a stream can't give; "
                          f"save it to a file")
    return os.lseek(0, 0, os.SEEK_CUR), st.st_size


def kind(mode):
    return ("a pipe or FIFO" if stat.S_ISFIFO(mode) else "a socket" if stat.S_ISSOCK(mode) else
            "a terminal or device" if stat.S_ISCHR(mode) else "a folder" if stat.S_ISDIR(mode) else
            "no regular file")


def image_size(command):
    """The size of a write's image (None: no write, or none to measure:
    flx finds that out on each board); a stream is refused."""
    if command.image is None:
        return None
    if command.image == "-":
        return stdin_image()[1]
    try:
        st = os.stat(command.image)
    except OSError:
        return None
    if stat.S_ISFIFO(st.st_mode) or stat.S_ISSOCK(st.st_mode) or stat.S_ISCHR(st.st_mode):
        raise DryRunError(f"--boards: flx's image {command.image} is {kind(st.st_mode)}, not a regular "
                          f"file: every board reads it from its start, which a stream can't give; "
                          f"save it to a file")
    return st.st_size if stat.S_ISREG(st.st_mode) else None


def board_names(folder):
    try:
        files = os.listdir(folder)
    except OSError as e:
        raise DryRunError(f"--boards {folder}: {e.strerror}")
    names = {f[:-len(suffix)] for f in files for suffix in (board_suffix, options_suffix)
             if f.endswith(suffix) and len(f) > len(suffix)}
    if not names:
        raise DryRunError(f"--boards {folder}: no board file (NAME{board_suffix}) in it")
    return sorted(names)


def run_board(task):
    """One board's dry run, in a process of its own: its Board."""
    folder, name, options, flx_args, command, size, flx_sim, stdin_at = task
    board = Board(name)
    path = os.path.join(folder, name + board_suffix)
    try:
        if not os.path.exists(path):
            raise DryRunError(f"{os.path.join(folder, name + options_suffix)}: no board file "
                              f"{name}{board_suffix} beside it")
        options = copy.deepcopy(options)
        options["board"] = path
        extra = os.path.join(folder, name + options_suffix)
        if os.path.exists(extra):
            read_options_file(extra, options)
        board.recorded = read_board_file(path).name
        layout = read_layout(options, None)
        stdin = None
        if stdin_at is not None:
            # Standard input anew, at the caller's place: one board's reads
            # don't move another's.
            stdin = os.open("/proc/self/fd/0", os.O_RDONLY)
            os.lseek(stdin, stdin_at, os.SEEK_SET)
        try:
            with run_flx(flx_sim, layout, flx_args, options["reboot"], stdin=stdin) as run:
                fill_board(board, layout, run, command, size)
        finally:
            if stdin is not None:
                os.close(stdin)
    except DryRunError as e:
        board.error = str(e)
        board.report = f"{os.path.basename(common.program)}: {e}\n".encode()
    return board


def run_boards(tasks):
    """Each task's Board, in order: a forked process a board, as many at
    once as the machine has cores, each sending its Board back pickled
    through a pipe. (Not multiprocessing's pools: they need POSIX
    semaphores, which a chroot or a container without /dev/shm lacks.)"""
    if len(tasks) == 1:
        return [run_board(tasks[0])]
    boards, waiting = [None] * len(tasks), list(enumerate(tasks))
    running = {}  # the read end of a board's pipe: [its index, its pid, what it sent]
    with selectors.DefaultSelector() as selector:
        while waiting or running:
            while waiting and len(running) < (os.cpu_count() or 1):
                index, task = waiting.pop(0)
                reader, writer = os.pipe()
                sys.stdout.flush()
                pid = os.fork()
                if pid == 0:
                    os.close(reader)
                    try:
                        sent = pickle.dumps((True, run_board(task)))
                    except BaseException:
                        sent = pickle.dumps((False, traceback.format_exc()))
                    with os.fdopen(writer, "wb") as f:
                        f.write(sent)
                    os._exit(0)
                os.close(writer)
                running[reader] = [index, pid, b""]
                selector.register(reader, selectors.EVENT_READ)
            for key, _ in selector.select():
                entry = running[key.fd]
                piece = os.read(key.fd, 1 << 16)
                if piece:
                    entry[2] += piece
                    continue
                selector.unregister(key.fd)
                os.close(key.fd)
                del running[key.fd]
                os.waitpid(entry[1], 0)
                done, board = pickle.loads(entry[2]) if entry[2] else (False, "no answer")
                if not done:
                    raise RuntimeError(f"the dry run of {tasks[entry[0]][1]} failed:\n{board}")
                boards[entry[0]] = board
    return boards


def run_fleet(options, flx_args):
    """The dry run of --boards: its exit status."""
    folder = options["boards"]
    names = board_names(folder)
    command = read_command(flx_args)
    size = image_size(command)
    stdin_at = stdin_image()[0] if command.image == "-" else None
    refuse_real_flash()
    flx_sim = flx_sim_binary(options["flx_sim"])
    if options["report"] is not None:
        try:
            os.makedirs(options["report"], exist_ok=True)
        except OSError as e:
            raise DryRunError(f"--report {options['report']}: {e.strerror}")
    boards = run_boards([(folder, name, options, flx_args, command, size, flx_sim, stdin_at)
                         for name in names])
    if options["report"] is not None:
        for board in boards:
            path = os.path.join(options["report"], board.name + ".txt")
            try:
                with open(path, "wb") as f:
                    f.write(board.report)
            except OSError as e:
                raise DryRunError(f"--report {options['report']}: {e.strerror}")
    if options["junit"] is not None:
        try:
            with open(options["junit"], "wb") as f:
                f.write(outputs.junit_xml(flx_args, boards))
        except OSError as e:
            raise DryRunError(f"--junit {options['junit']}: {e.strerror}")
    sys.stdout.write(outputs.json_lines(boards) if options["json"] else
                     table_text(folder, flx_args, command, boards))
    if any(board.error for board in boards):
        return 2
    return 1 if any(board.failures() for board in boards) else 0


def changed_text(board):
    return ", ".join(label for _, label in board.changed) if board.changed else "none"


def fit_text(board):
    if board.fit is None:
        return "-"
    take, size = board.fit
    return "fits" if take <= size else f"{take - size} bytes too big"


def table_text(folder, flx_args, command, boards):
    """The table, a row a board, then the boards refused and the verdict."""
    heads = ["board", "flx"] + [f"-e {name}" if option else name for option, name in command.names]
    if command.image is not None:
        heads.append("image")
    heads += ["changed", "flagged"]
    rows = []
    for b in boards:
        name = b.name if b.recorded in (None, b.name) else f"{b.name} ({b.recorded})"
        if b.error:
            rows.append([name, "-"] + ["-"] * (len(heads) - 3) + ["board refused (below)"])
            continue
        row = [name, str(b.status)] + [p.cell() for p in b.picks]
        if command.image is not None:
            row.append(fit_text(b))
        rows.append(row + [changed_text(b), "; ".join(b.flags) or "-"])
    widths = [max(len(row[i]) for row in [heads] + rows) for i in range(len(heads))]
    text = f"== flx {shlex.join(flx_args)}, on the boards of {folder}\n"
    for row in [heads] + rows:
        text += "  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip() + "\n"
    for b in boards:
        if b.error:
            text += f"== {b.name}: {b.error}\n"
    return text + verdict_text(boards)


def verdict_text(boards):
    refused = [b for b in boards if b.error]
    failing = [b for b in boards if not b.error and b.failures()]
    if not refused and not failing:
        on = "the board" if len(boards) == 1 else f"all {len(boards)} boards"
        return f"== verdict: flx's status is 0 on {on}, no name picked by a part of a label\n"
    said = [f"{b.name} ({', '.join(b.failures())})" for b in failing]
    said += [f"{b.name} (refused)" for b in refused]
    of = f"{len(boards)} board{'' if len(boards) == 1 else 's'}"
    return f"== verdict: FAILED on {len(said)} of {of}: {', '.join(said)}\n"
