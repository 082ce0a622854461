"""The dry run from its command line to its exit status."""

import os
import sys

from .board import write_flash_out
from .boardfile import board_line
from . import common
from .common import DryRunError
from .fleet import run_fleet
from .flxsim import flx_sim_binary, refuse_real_flash
from .layout import read_layout
from .options import parse_args, usage_text
from .report import report_text
from .run import run_flx
from .snapshot import snapshot_line

exit_status = 2  # what a closed stdout ends the dry run with


def show(text):
    sys.stdout.write(text)


def make_folders(options):
    for option in ("flash_out", "save_output"):
        if options[option] is not None:
            try:
                os.makedirs(options[option], exist_ok=True)
            except OSError as e:
                raise DryRunError(f"--{option.replace('_', '-')} {options[option]}: {e.strerror}")


def save_output(folder, run):
    for name, data in (("stdout", run.stdout), ("stderr", run.stderr)):
        try:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        except OSError as e:
            raise DryRunError(f"--save-output {folder}: {e.strerror}")


def dry_run(argv):
    global exit_status
    options, table_path, flx_args = parse_args(argv)
    if options in ("help", "line", "board line"):
        exit_status = 0
        show(usage_text() if options == "help" else snapshot_line + "\n" if options == "line" else
             board_line(table_path) + "\n")
        return 0
    if options["boards"] is not None:
        exit_status = run_fleet(options, flx_args)
        return exit_status
    layout = read_layout(options, table_path)
    make_folders(options)
    refuse_real_flash()
    flx_sim = flx_sim_binary(options["flx_sim"])

    with run_flx(flx_sim, layout, flx_args, options["reboot"], options["keep"]) as run:
        if options["save_output"] is not None:
            save_output(options["save_output"], run)
        exit_status = run.status
        sys.stdout.flush()
        sys.stdout.buffer.write(report_text(layout, run))
        if options["flash_out"] is not None:
            try:
                write_flash_out(run.folder, layout.parts, options["flash_out"])
            except OSError as e:
                raise DryRunError(f"--flash-out {options['flash_out']}: {e.strerror}")
            show(f"== each partition's flash is in {options['flash_out']}/mtdN.bin\n")
        if options["save_output"] is not None:
            show(f"== flx's stdout and stderr are in {options['save_output']}/stdout and "
                 f"{options['save_output']}/stderr\n")
        if options["keep"]:
            show(f"== the simulated board is kept in {run.folder}\n")
        if run.status == 2:
            raise DryRunError("flx-sim did not end as flx does (its stderr above)")
        return run.status


def main():
    try:
        status = dry_run(sys.argv[1:])
        sys.stdout.flush()
    except DryRunError as e:
        status = 2
        try:
            sys.stdout.flush()
        except BrokenPipeError:
            pass
        sys.stderr.write(f"{os.path.basename(common.program)}: {e}\n")
    except BrokenPipeError:
        # The reader of the report has gone (| head): flx's status, quietly.
        status = exit_status
    # What stdout still holds, once its reader has gone, goes nowhere
    # (Python's flush at exit would print a traceback).
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    sys.exit(status)
