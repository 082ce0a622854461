"""tools/dry-run: a flx command line tried on this machine against a
simulated board made from a board's own partition table (README's "Trying a
command line first"). One concern a module: the table (table), the sysfs
snapshot (snapshot), the board file that holds both (boardfile), the flash
layout (layout), the command line (options), flx's own command line as flx
reads it (flxargs), the simulated board's files (board), flx-sim found or
built (flxsim), a run on the board (run) and its log read back (runlog),
the report (report), a fleet of boards and its table (fleet) and its
outputs for programs (outputs), and the command (cli); the modules' tests
beside them (test_*.py)."""
