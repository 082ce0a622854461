"""flx-sim: given, installed with the package, or built from this tree; and the
machine it may run on."""

import fcntl
import glob
import os
import subprocess

from .common import DryRunError

# The source tree this package is in: where a dry run from a clone builds flx-sim.
root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# What the dry run's build of flx-sim asks of CMake: flx-sim alone, no tests.
build_settings = ["-DFLX_TESTS=OFF", "-DFLX_SIM=ON"]
# The flx-sim installed with the package (set by flx-dry-run, the installed
# launcher): run as it is, never built.
installed = None


def flx_sim_binary(given):
    if given:
        if not os.access(given, os.X_OK):
            raise DryRunError(f"--flx-sim {given}: no such program")
        return given
    if installed is not None:
        if not os.access(installed, os.X_OK):
            raise DryRunError(f"{installed}: no such program (the package's flx-sim); "
                              f"give one with --flx-sim")
        return installed
    build = os.path.join(root, "build", "dry-run")
    log = os.path.join(build, "build.log")
    os.makedirs(build, exist_ok=True)
    with open(os.path.join(build, "lock"), "w") as lock, open(log, "w") as out:
        fcntl.flock(lock, fcntl.LOCK_EX)  # one build at a time in the folder
        steps = [["cmake", "--build", build, "--target", "flx-sim", f"-j{os.cpu_count()}"]]
        cache = os.path.join(build, "CMakeCache.txt")
        settled = os.path.exists(cache) and all(
            f"{s[2:].replace('=', ':BOOL=')}\n" in open(cache).read() for s in build_settings)
        if not settled:
            steps.insert(0, ["cmake", "-S", root, "-B", build] + build_settings)
        for step in steps:
            try:
                done = subprocess.run(step, stdout=out, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL).returncode == 0
            except OSError:
                done = False
            if not done:
                raise DryRunError(f"building flx-sim failed ({' '.join(step[:2])}: {log}); "
                                  f"give one with --flx-sim")
    return os.path.join(build, "flx-sim")


def refuse_real_flash():
    # flx-sim opens a name that no table line takes as a path, for real: on a
    # machine with MTD devices that could reach its own flash.
    real = sorted(glob.glob("/dev/mtd[0-9]*") + glob.glob("/dev/mtd/*"))
    if real:
        raise DryRunError(f"this machine has MTD devices ({real[0]}): a name outside the table "
                          f"would reach them; make the dry run on a machine without flash")
