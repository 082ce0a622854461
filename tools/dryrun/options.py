"""The command line: its usage text, its options and what they do to the
partitions."""

from . import common, flxsim
from .common import DryRunError
from .snapshot import snapshot_line
from .table import find_partition

usage_template = """\
usage: tools/dry-run [OPTION]... TABLE flx [FLX-ARGUMENT]...
       tools/dry-run [OPTION]... --board FILE flx [FLX-ARGUMENT]...
       tools/dry-run [OPTION]... --boards DIR flx [FLX-ARGUMENT]...

Runs a flx command line here, on a simulated board made from TABLE: what
`cat /proc/mtd` printed on the board, saved to a file. flx sees TABLE byte
for byte as its /proc/mtd; its image files are read from the current
folder, and its standard input and every descriptor this command was given
are its own (`<(gunzip -c fw.gz)` works). A machine with MTD devices of its
own is refused: a name that no line of TABLE takes is opened as a path
there, for real.

With --sysfs SNAPSHOT the board's flash is the real layout: what the line
below printed on the board (`tools/dry-run --snapshot-line` prints it; type
it in the board's shell followed by ` > snapshot.txt`):

  LINE

Partitions that share flash are windows onto it (a write to a partition
that spans two others changes both; an erase of a whole-chip device changes
every partition on it; a nested partition sits at its parents' offsets), a
device whose flags lack MTD_WRITEABLE refuses an open for writing (EACCES),
NAND's type and page sizes hold (a write of no whole number of pages
fails), each device has the nodes the board has (an mtdblock node is a
block device, which refuses MEMGETINFO), and block2mtd's erase takes whole
4 KiB pages. A snapshot that doesn't agree with TABLE is refused. Without
one, each line of TABLE is a flash device of its own (a master device
listed beside its partitions too) with the node devtmpfs makes, /dev/mtdN,
which the report says.

The flash powers up erased (0xff) unless an option below fills it, NOR's
lock bits all set, as on a chip that powers up locked.

Then it shows what flx printed (stdout, and stderr as a terminal shows it),
flx's exit status, what the dry run can't know or assumed (a layout without
the snapshot, partitions of unknown place, bad blocks it doesn't place,
lock bits, an image that is a stream), and, partition by partition, what
flx did to it: untouched, unlock asked (and what the chip answered),
erased, written (how many bytes, from which offset of the image, whether
the rest of its last block was erased) or left part-way, what it did there
through another device that shares its flash ("changed through", or
"reached through" where no byte changed), and the span of its flash that
differs from before; and whether a reboot was asked.

With --board FILE, FILE holds the board's table and snapshot in one: what
the line that --board-line prints wrote on the board (run it in the
board's shell followed by ` > NAME.board`), its parts headed "== board:
NAME", "== /proc/mtd" and "== /sys/class/mtd". NAME is the one given to
--board-line, else the board's hostname.

With --boards DIR, the command line is tried on every board file of DIR,
NAME.board, each with the options of NAME.options beside it if there is
one (the options of one board, an option and its value on a line, shell
words, "#" a comment; a file's path taken from DIR), side by side on this
machine's cores; the options given here hold on every board. Then a table,
a row a board: flx's status; which device each name of the command line
(each -e, then the target) picked and by which of flx's rules (whole
label, whole device, part of a label, part of a device part, path);
whether the image fits (by how many bytes it doesn't); the partitions
whose flash changed; what the run flagged; and a verdict. The image is
read by each board's run from the current folder: a write of a stream (a
pipe, a FIFO, `-` from one) is refused, as one stream can't be read by
every board.

PART is mtdN or a label of TABLE.
  --board FILE           the board's table and snapshot, from its board file
  --board-line [NAME]    print the line to run on the board for its board
                         file (NAME: the board's name; default: its
                         hostname), and end
  --boards DIR           try the command line on each board file of DIR,
                         and print the table
  --report DIR           with --boards: each board's report in DIR/NAME.txt
  --junit FILE           with --boards: FILE, a JUnit XML file: a test case a
                         board, failed where flx's status was not 0 or a
                         name was picked by a part of a label, its report
                         as its output
  --json                 with --boards: the table as JSON lines, a board a line
  --sysfs SNAPSHOT       the board's layout, from the snapshot line's output
  --snapshot-line        print the line to run on the board, and end
  --parent PART=DEVICE   PART, a partition whose parent sysfs doesn't show
                         (under /sys/devices/virtual/mtd), lies on DEVICE's
                         flash at its offset; PART=own: on flash of its own
                         (repeatable; with --sysfs or --board)
  --bad-block PART=OFFSET
                         the erase block of PART holding OFFSET is bad: an
                         erase over it fails with EIO, as NAND's (repeatable;
                         no more on a device than the snapshot counts)
  --fill PART=BYTE       every byte of PART is BYTE (0-255, or 0x00-0xff)
  --fill-file PART=FILE  PART holds FILE (a saved dump, for instance), erased
                         after its end; FILE may not be larger than PART
                         (fills of partitions that share flash are made in
                         the order given)
  --read-only PART       PART can't be opened for writing, as a partition
                         without MTD_WRITEABLE (repeatable)
  --writesize PART=N     PART is NAND with pages of N bytes: a write must
                         cover whole pages (without a snapshot; repeatable)
  --subpagesize PART=N   ... or whole subpages of N bytes, where the NAND
                         chip takes them (sysfs's subpagesize)
  --reboot HOW           flx's reboot call: down (default: the board goes
                         down inside it, as a board does), return (it
                         returns 0), refuse (it fails with EPERM)
  --flash-out DIR        after the run, write each partition's flash as flx
                         left it to DIR/mtdN.bin
  --save-output DIR      write flx's stdout and stderr, byte for byte, to
                         DIR/stdout and DIR/stderr
FLX_SIM_DEFAULT  --keep                 keep the simulated board's folder and name it
  -h, --help             this text

Exit status: flx's own (0 or 1; 0 when the board went down inside the
reboot call, which flx makes only after a successful run), or 2 when the
dry run can't be made (a bad TABLE, SNAPSHOT, FILE or option, flx-sim not
built). With --boards: 0 when flx's status is 0 on every board and no name
was picked by a part of a label, 1 when not (the verdict names those
boards), 2 when a board's files can't be read (named; the others still
run).

Example, with a router's table and snapshot saved on the board:
  tools/dry-run --sysfs router.sysfs router.mtd \\
      flx -e rootfs_data -r write linux.trx linux
... with its board file, and on every board file of a folder:
  tools/dry-run --board router.board flx -e rootfs_data -r write linux.trx linux
  tools/dry-run --boards fleet --junit fleet.xml \\
      flx -e rootfs_data -r write linux.trx linux
"""


built_sim = """\
  --flx-sim PATH         the flx-sim to run; default: built from this tree
                         into build/dry-run when needed (cmake and g++)
"""
installed_sim = """\
  --flx-sim PATH         the flx-sim to run; default: the one installed
                         with this program
"""


def usage_text():
    return (usage_template.replace("tools/dry-run", common.program)
            .replace("  LINE\n", "  " + snapshot_line + "\n")
            .replace("FLX_SIM_DEFAULT", installed_sim if flxsim.installed else built_sim))


def part_value(option, text, split):
    part, equals, value = split(text)
    if not equals or not part or not value:
        raise DryRunError(f"{option} {text}: give PART=VALUE")
    return part, value


def number(text):
    """A decimal number, or a hexadecimal one with 0x; -1 for neither."""
    try:
        return int(text, 16) if text.lower().startswith("0x") else int(text, 10)
    except ValueError:
        return -1


def fill_byte(text, option):
    value = number(text)
    if not 0 <= value <= 255:
        raise DryRunError(f"{option}: {text} is no byte (0-255, or 0x00-0xff)")
    return value


def fill_file(path, p, option):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise DryRunError(f"{option}: {path}: {e.strerror}")
    if len(data) > p.size:
        raise DryRunError(f"{option}: {path} is {len(data)} bytes, larger than mtd{p.number} "
                          f"({p.label}, {p.size} bytes)")
    return data


# What an options file beside a board file may give (tools/dryrun/fleet.py):
# the options that describe that one board.
board_options = ("--fill", "--fill-file", "--writesize", "--subpagesize", "--parent",
                 "--bad-block", "--read-only", "--reboot")


def parse_options(argv, options=None):
    """The options at the start of argv, added to options: (options, the
    index past them); options["given"] names each one met, in order."""
    if options is None:
        options = {"fills": [], "read_only": [], "pages": [], "parents": [], "bad_blocks": [],
                   "reboot": "down", "flx_sim": None, "keep": False, "sysfs": None, "flash_out": None,
                   "save_output": None, "board": None, "boards": None, "report": None,
                   "junit": None, "json": False, "given": []}
    i = 0

    def value():
        nonlocal i
        i += 1
        if i >= len(argv):
            raise DryRunError(f"{argv[i - 1]} needs a value ({common.program} --help)")
        return argv[i]

    while i < len(argv) and argv[i].startswith("-"):
        option = argv[i]
        options["given"].append(option)
        if option in ("-h", "--help"):
            return "help", None
        elif option == "--snapshot-line":
            return "line", None
        elif option == "--board-line":
            # The rest is the board's name, if any: it may start with a "-".
            if i + 2 < len(argv):
                raise DryRunError(f"--board-line takes one word, the board's name ({common.program} --help)")
            return "board line", argv[i + 1] if i + 1 < len(argv) else None
        elif option == "--fill":
            options["fills"].append((option, part_value(option, value(), lambda t: t.rpartition("="))))
        elif option == "--fill-file":
            options["fills"].append((option, part_value(option, value(), lambda t: t.partition("="))))
        elif option in ("--writesize", "--subpagesize"):
            options["pages"].append((option, part_value(option, value(), lambda t: t.rpartition("="))))
        elif option == "--parent":
            options["parents"].append(part_value(option, value(), lambda t: t.partition("=")))
        elif option == "--bad-block":
            options["bad_blocks"].append(part_value(option, value(), lambda t: t.rpartition("=")))
        elif option == "--read-only":
            options["read_only"].append(value())
        elif option == "--reboot":
            options["reboot"] = value()
            if options["reboot"] not in ("down", "return", "refuse"):
                raise DryRunError(f"--reboot {options['reboot']}: give down, return or refuse")
        elif option in ("--sysfs", "--flx-sim", "--flash-out", "--save-output", "--board", "--boards",
                        "--report", "--junit"):
            options[option[2:].replace("-", "_")] = value()
        elif option in ("--keep", "--json"):
            options[option[2:]] = True
        else:
            raise DryRunError(f"no option {option} ({common.program} --help)")
        i += 1
    return options, i


def parse_args(argv):
    """(options, TABLE or None, flx's arguments); or ("help", ...), ("line",
    ...) and ("board line", NAME): what to print."""
    options, i = parse_options(argv)
    if not isinstance(options, dict):
        return options, i, None
    given = options["given"]
    if options["boards"] is not None:
        for option in ("--sysfs", "--board", "--flash-out", "--save-output", "--keep"):
            if option in given:
                raise DryRunError(f"--boards takes each board's files from its folder: no {option} "
                                  f"(--report DIR writes each board's report)")
    else:
        for option in ("--report", "--junit", "--json"):
            if option in given:
                raise DryRunError(f"{option} is for a fleet: give --boards DIR")
    if options["board"] is not None and options["sysfs"] is not None:
        raise DryRunError("--board FILE holds the board's snapshot: no --sysfs")
    if options["board"] is not None or options["boards"] is not None:
        source = "--board FILE" if options["boards"] is None else "--boards DIR"
        if i >= len(argv) or argv[i] != "flx":
            raise DryRunError(f"give the flx command line after {source}: flx ARGUMENT... "
                              f"({common.program} --help)")
        return options, None, argv[i + 1:]
    if i + 1 >= len(argv) or argv[i + 1] != "flx":
        raise DryRunError("give the table, then the flx command line: TABLE flx ARGUMENT... "
                          f"({common.program} --help)")
    return options, argv[i], argv[i + 2:]


def page_size(text, given):
    try:
        value = int(text, 10)
    except ValueError:
        value = 0
    if value <= 0 or value & (value - 1) or value > 1 << 20:
        raise DryRunError(f"{given}: {text} is no page size (a power of two, up to 1 MiB)")
    return value


def apply_options(options, parts):
    """The fills, read-only partitions, NAND pages and parents the options give."""
    for order, (option, (name, value)) in enumerate(options["fills"]):
        p = find_partition(parts, name, option)
        given = f"{option} {name}={value}"
        if p.fill:
            raise DryRunError(f"{given}: mtd{p.number} ({p.label}) is filled by {p.fill[0]} already")
        p.fill = (given, fill_byte(value, given) if option == "--fill" else fill_file(value, p, given))
        p.fill_order = order
    for name in options["read_only"]:
        find_partition(parts, name, "--read-only").read_only = True
    snapshot = options["sysfs"] is not None or options["board"] is not None
    for option, (name, value) in options["pages"]:
        given = f"{option} {name}={value}"
        if snapshot:
            raise DryRunError(f"{given}: the snapshot gives each device's page sizes")
        p = find_partition(parts, name, option)
        if option == "--writesize":
            p.writesize = page_size(value, given)
        else:
            p.subpagesize = page_size(value, given)
    for p in parts:
        if p.subpagesize and not p.writesize:
            raise DryRunError(f"--subpagesize {p.label}={p.subpagesize}: give its --writesize too")
        if p.writesize and (p.erasesize % p.writesize or (p.subpagesize and p.writesize % p.subpagesize)):
            raise DryRunError(f"--writesize {p.label}={p.writesize}: mtd{p.number}'s pages must "
                              f"divide its erase size 0x{p.erasesize:x}, and its subpages its pages")
    for name, value in options["bad_blocks"]:
        given = f"--bad-block {name}={value}"
        p = find_partition(parts, name, "--bad-block")
        offset = byte_offset(value, given)
        if offset >= p.size:
            raise DryRunError(f"{given}: mtd{p.number} ({p.label}) is 0x{p.size:x} bytes")
        p.bad_blocks.append(offset)
    parents = {}
    for name, value in options["parents"]:
        if not snapshot:
            raise DryRunError(f"--parent {name}={value}: give the board's snapshot (--sysfs or --board)")
        p = find_partition(parts, name, "--parent")
        parents[p.number] = "own" if value == "own" else find_partition(parts, value, "--parent")
    return parents


def byte_offset(text, given):
    value = number(text)
    if value < 0:
        raise DryRunError(f"{given}: {text} is no offset (decimal, or hexadecimal with 0x)")
    return value
