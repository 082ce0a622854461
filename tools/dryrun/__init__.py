"""tools/dry-run: a flx command line tried on this machine against a
simulated board made from a board's own partition table (README's "Trying a
command line first"). One concern a module: the table (table), the sysfs
snapshot (snapshot), the flash layout with its bad blocks and block2mtd's
pages (layout), the command line (options), the simulated board's files
(board), flx-sim found or built (flxsim), a run on the board (run) and its
log read back (runlog), the report (report), and the command (cli)."""
