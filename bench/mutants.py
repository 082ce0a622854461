"""Mutation run over flash/ and front/: each mutant is built into flx-sim in a
worker's own copy of the tree and judged by ctest (bench/mutants is the
command; bench/README.md says what the figures mean)."""

import argparse
import datetime
import difflib
import os
import queue
import re
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# flx-sim links every tool source but flash/sys_linux.cpp (the real system
# calls), which only flx has; nothing else in ctest compiles these files.
SOURCE_DIRS = ("flash", "front")
NOT_IN_FLX_SIM = ("flash/sys_linux.cpp",)

TOKEN = re.compile(r"""
    (?P<pp>(?<![^\n])[ \t]*\#(?:[^\n]*\\\n)*[^\n]*)
  | (?P<ws>[ \t\r\f\v]+|\n)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>(?:u8|[uUL])?"(?:\\.|[^"\\\n])*")
  | (?P<char>(?:u8|[uUL])?'(?:\\.|[^'\\\n])+')
  | (?P<number>\.?\d(?:[eEpP][-+]|[\w.'])*)
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<op>->|<<=|>>=|\+\+|--|<<|>>|<=|>=|==|!=|&&|\|\||[-+*/%&|^]=|::|\.\.\.|[-+*/%&|^!~<>=?:;,.()\[\]{}])
""", re.X | re.S)

RELATIONAL = ("<", "<=", ">", ">=", "==", "!=")
SWAPS = {"&&": ("logic", "||"), "||": ("logic", "&&"),
         "+": ("arith", "-"), "-": ("arith", "+"),
         "+=": ("arith", "-="), "-=": ("arith", "+="),
         "++": ("arith", "--"), "--": ("arith", "++")}
CASTS = {"static_cast", "reinterpret_cast", "const_cast", "dynamic_cast"}
KEYWORDS = {"if", "while", "for", "switch", "return", "sizeof", "case", "default",
            "else", "do", "break", "continue", "goto", "new", "delete"}
INTEGER = re.compile(r"(0[xX][0-9a-fA-F]+|[1-9]\d*|0)([uUlL]*)$")
slow_tests = "^large_device\\."  # run after the others (ctest -R)


def tokenize(text):
    """The file's significant tokens as (kind, text, start, end)."""
    tokens, pos = [], 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise SystemExit(f"mutants: can't read the C++ at offset {pos}: {text[pos:pos + 20]!r}")
        if m.lastgroup not in ("pp", "ws", "comment"):
            tokens.append((m.lastgroup, m.group(), m.start(), m.end()))
        pos = m.end()
    return tokens


def matching_brackets(tokens):
    """Index of each ( and ) to its partner, and the < > of casts (not operators)."""
    partner, opened = {}, []
    for i, t in enumerate(tokens):
        if t[1] == "(":
            opened.append(i)
        elif t[1] == ")":
            j = opened.pop()
            partner[i], partner[j] = j, i
    template = set()
    for i, t in enumerate(tokens):
        if t[1] in CASTS and tokens[i + 1][1] == "<":
            depth = 0
            for j in range(i + 1, len(tokens)):
                depth += {"<": 1, ">": -1}.get(tokens[j][1], 0)
                if depth == 0:
                    template.update((i + 1, j))
                    break
    return partner, template


def changed_integer(text):
    """The replacements of an integer literal: 0 -> 1, 1 -> 0, N -> N+1."""
    m = INTEGER.match(text)
    if not m:
        return []
    digits, suffix = m.groups()
    value = int(digits, 0)
    spell = (lambda v: hex(v)) if digits[:2] in ("0x", "0X") else str
    values = {0: [1], 1: [0, 2]}.get(value, [value + 1])
    return [spell(v) + suffix for v in values]


def statement_start(tokens, i, partner):
    """Whether token i begins a statement (after ; { } else, a case label or
    the closing parenthesis of an if, while or for)."""
    if i == 0:
        return False
    before = tokens[i - 1][1]
    if before in (";", "{", "}", "else"):
        return True
    if before == ")":
        opening = partner[i - 1]
        return opening > 0 and tokens[opening - 1][1] in ("if", "while", "for")
    if before == ":":
        j = i - 2
        while j >= 0 and tokens[j][1] not in (";", "{", "}", "?"):
            j -= 1
        return tokens[j + 1][1] in ("case", "default")
    return False


def mutation_sites(text):
    """Every mutation of one file: (operator, [(start, end, replacement)...])."""
    tokens = tokenize(text)
    partner, template = matching_brackets(tokens)
    sites = []
    for i, (kind, word, start, end) in enumerate(tokens):
        if kind == "op" and word in RELATIONAL and i not in template:
            sites += [("rel", [(start, end, other)]) for other in RELATIONAL if other != word]
        elif kind == "op" and word in SWAPS:
            operator, other = SWAPS[word]
            sites.append((operator, [(start, end, other)]))
        elif kind == "number":
            sites += [("const", [(start, end, other)]) for other in changed_integer(word)]
        elif word in ("true", "false"):
            sites.append(("const", [(start, end, "false" if word == "true" else "true")]))
        elif word in ("if", "while") and tokens[i + 1][1] == "(":
            close = partner[i + 1]
            sites.append(("negate", [(tokens[i + 1][3], tokens[i + 1][3], "!("),
                                     (tokens[close][2], tokens[close][2], ")")]))
        elif word == "for":
            close = partner[i + 1]
            depth, semicolons = 0, []
            for j in range(i + 2, close):
                depth += {"(": 1, ")": -1}.get(tokens[j][1], 0)
                if depth == 0 and tokens[j][1] == ";":
                    semicolons.append(j)
            first, second = semicolons
            if second > first + 1:
                sites.append(("negate", [(tokens[first + 1][2], tokens[first + 1][2], "!("),
                                         (tokens[second - 1][3], tokens[second - 1][3], ")")]))
        elif (kind == "ident" and word not in KEYWORDS and tokens[i + 1][1] == "("
              and tokens[partner[i + 1] + 1][1] == ";" and statement_start(tokens, i, partner)):
            sites.append(("delete", [(start, tokens[partner[i + 1] + 1][3], ";")]))
        elif word == "return":
            j = i + 1
            while tokens[j][1] != ";":
                j += 1
            value = [t[1] for t in tokens[i + 1:j]]
            literal = (len(value) == 1 and (INTEGER.match(value[0]) or value[0] in ("true", "false"))
                       or len(value) == 2 and value[0] == "-" and INTEGER.match(value[1]))
            if value and not literal:
                sites.append(("return", [(tokens[i + 1][2], tokens[j - 1][3], "0")]))
    return sites


class Mutant:
    def __init__(self, path, line, operator, index, original, text):
        self.path, self.operator, self.original, self.text = path, operator, original, text
        self.id = f"{path}:{line}:{operator}:{index}"

    def diff(self, context):
        return "".join(difflib.unified_diff(
            self.original.splitlines(True), self.text.splitlines(True),
            "a/" + self.path, "b/" + self.path, n=context))


def mutable_files():
    files = []
    for folder in SOURCE_DIRS:
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            path = f"{folder}/{name}"
            if name.endswith((".cpp", ".hpp")) and path not in NOT_IN_FLX_SIM:
                files.append(path)
    return files


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def mutants_of(path):
    """The file's mutants in order, each numbered within its line and
    operator; one that repeats an earlier mutant's text is left out."""
    original = read(path)
    mutants, seen, count = [], {original}, {}
    for operator, edits in mutation_sites(original):
        text = original
        for start, end, replacement in sorted(edits, reverse=True):
            text = text[:start] + replacement + text[end:]
        line = original.count("\n", 0, edits[0][0]) + 1
        count[line, operator] = index = count.get((line, operator), 0) + 1
        if text not in seen:
            seen.add(text)
            mutants.append(Mutant(path, line, operator, index, original, text))
    return mutants


def tracked_files():
    out = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others",
                          "--exclude-standard"], check=True, capture_output=True).stdout
    return [p for p in out.decode().split("\0") if p and os.path.isfile(os.path.join(ROOT, p))]


def sync_copy(dest):
    """Copies the tree into dest, leaving alone files whose bytes already match,
    so a worker's build stays incremental from one run to the next; a file
    the tree no longer has goes (a removed case file would still be run)."""
    paths = tracked_files()
    keep = {os.path.join(dest, p) for p in paths}
    for folder, _, names in os.walk(dest):
        for name in names:
            if os.path.join(folder, name) not in keep:
                os.remove(os.path.join(folder, name))
    for path in paths:
        source, target = os.path.join(ROOT, path), os.path.join(dest, path)
        with open(source, "rb") as f:
            data = f.read()
        if os.path.isfile(target):
            with open(target, "rb") as f:
                if f.read() == data:
                    continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        shutil.copymode(source, target)


def limit_memory():
    # A mutant that loops printing makes the harness buffer without end;
    # the suite itself fits in 1 GiB of address space per process.
    limit = 1 << 30
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


class Worker:
    def __init__(self, work, number, timeout):
        self.home = os.path.join(work, f"w{number}")
        self.src, self.build = os.path.join(self.home, "src"), os.path.join(self.home, "build")
        self.tmp = os.path.join(self.home, "tmp")
        self.timeout = timeout
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("FLX_")}
        self.env["TMPDIR"] = self.tmp
        self.process = None

    def run(self, args, log):
        """Runs args in a process group of its own, and ends whatever is left
        of the group afterwards: a looping flx-sim that ctest's timeout
        orphaned would run on."""
        with open(log, "w") as out:
            self.process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT,
                                            env=self.env, preexec_fn=limit_memory,
                                            start_new_session=True)
            status = self.process.wait()
        self.stop()
        return status

    def stop(self):
        if self.process:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def prepare(self, jobs, log):
        sync_copy(self.src)
        os.makedirs(self.tmp, exist_ok=True)
        if self.run(["cmake", "-S", self.src, "-B", self.build], log) != 0:
            return False
        return self.run(["cmake", "--build", self.build, "-j", str(jobs)], log) == 0

    def ctest(self, log):
        """None when every test passed, else (test, how it failed)."""
        shutil.rmtree(self.tmp, ignore_errors=True)
        os.makedirs(self.tmp)
        # The slow tests (the devices of gigabytes) last, so that a mutant
        # the table kills is judged in seconds.
        ctest = ["ctest", "--test-dir", self.build, "--stop-on-failure", "--output-on-failure",
                 "--timeout", str(self.timeout)]
        status = self.run(ctest + ["-E", slow_tests], log)
        if status == 0:
            status = self.run(ctest + ["-R", slow_tests], log)
        if status == 0:
            return None
        failed_log = os.path.join(self.build, "Testing", "Temporary", "LastTestsFailed.log")
        try:
            with open(failed_log) as f:
                number, name = f.readline().strip().split(":", 1)
        except (OSError, ValueError):
            return ("ctest", f"exit status {status}")
        with open(log) as f:
            m = re.search(rf"Test +#{number}: .*?\*\*\*(\w+(?:: \w+)?)", f.read())
        return (name.split("  # GetParam()")[0], m.group(1) if m else "Failed")

    def judge(self, mutant, logs):
        """Builds the mutant into flx-sim, runs ctest, puts the file back."""
        log = os.path.join(logs, mutant.id.replace("/", "_") + ".log")
        target = os.path.join(self.src, mutant.path)
        with open(target, "w", encoding="utf-8") as f:
            f.write(mutant.text)
        try:
            if self.run(["cmake", "--build", self.build], log) != 0:
                return "did not build", ""
            result = self.ctest(log)
        finally:
            # Put back with a new time stamp, so the next build compiles it again.
            with open(target, "w", encoding="utf-8") as f:
                f.write(mutant.original)
        if result is None:
            os.remove(log)
            return "survived", ""
        test, how = result
        return "killed", test if how == "Failed" else f"{test} ({how})"


def machine():
    with open("/proc/cpuinfo") as f:
        model = re.search(r"model name\s*:\s*(.*)", f.read())
    return f"{os.cpu_count()} cores, {model.group(1) if model else 'unknown CPU'}"


def commit():
    head = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                          capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain"],
                           capture_output=True, text=True).stdout.strip()
    return head + (" with uncommitted changes" if dirty else "")


def summary(results, started, revision, seconds, jobs, timeout):
    lines = [f"Date: {started:%Y-%m-%d %H:%M} UTC, flx {revision}",
             f"Machine: {machine()}; {jobs} workers, ctest --timeout {timeout}; {seconds:.0f} s in all"]
    built = [r for r in results if r[1] != "did not build"]
    killed = [r for r in built if r[1] == "killed"]
    survived = [r for r in built if r[1] == "survived"]
    lines.append(f"mutants tried {len(results)}, did not build {len(results) - len(built)}, "
                 f"built {len(built)}: killed {len(killed)}, survived {len(survived)}")
    for title, key in (("operator", lambda m: m.operator), ("file", lambda m: m.path)):
        lines.append(f"\n{'by ' + title:<24} {'tried':>5} {'built':>6} {'killed':>6} {'survived':>8}")
        for value in sorted({key(m) for m, _, _ in results}):
            rows = [r for r in results if key(r[0]) == value]
            built_here = sum(1 for r in rows if r[1] != "did not build")
            killed_here, survived_here = (sum(1 for r in rows if r[1] == word)
                                          for word in ("killed", "survived"))
            lines.append(f"  {value:<22} {len(rows):5} {built_here:6} {killed_here:6} {survived_here:8}")
    lines.append("\nsurvivors:" if survived else "\nsurvivors: none")
    for mutant, _, _ in survived:
        lines.append(mutant.id)
        lines.append(mutant.diff(0).rstrip("\n"))
    return "\n".join(lines) + "\n"


def run(files, jobs, timeout, work):
    mutants = [m for path in files for m in mutants_of(path)]
    logs = os.path.join(work, "logs")
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(logs)
    started, revision = datetime.datetime.now(datetime.timezone.utc), commit()
    clock = time.monotonic()
    print(f"mutants: {len(mutants)} mutants of {len(files)} files, {jobs} workers", flush=True)

    workers = [Worker(work, n, timeout) for n in range(jobs)]
    failures = []

    def prepare(w):
        # The unmutated tree must build and pass, or no verdict means anything.
        log = os.path.join(w.home, "baseline.log")
        os.makedirs(w.home, exist_ok=True)
        if not w.prepare(2, log):
            failures.append(f"{w.home}: the unmutated tree did not build ({log})")
        elif w.ctest(log) is not None:
            failures.append(f"{w.home}: the unmutated tree failed ctest ({log})")
    threads = [threading.Thread(target=prepare, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise SystemExit("mutants: " + "\n".join(failures))
    print(f"mutants: {jobs} worker copies built, the suite passes on each "
          f"({time.monotonic() - clock:.0f} s)", flush=True)

    todo = queue.Queue()
    for m in mutants:
        todo.put(m)
    results, lock = [], threading.Lock()
    results_path = os.path.join(work, "results.txt")
    with open(results_path, "w") as out:
        def serve(w):
            while True:
                try:
                    mutant = todo.get_nowait()
                except queue.Empty:
                    return
                began = time.monotonic()
                verdict, test = w.judge(mutant, logs)
                with lock:
                    results.append((mutant, verdict, test))
                    line = f"{mutant.id:<34} {verdict:<13} {test}".rstrip()
                    out.write(line + "\n")
                    out.flush()
                    print(f"[{len(results)}/{len(mutants)}] {line} "
                          f"({time.monotonic() - began:.1f} s)", flush=True)
        threads = [threading.Thread(target=serve, args=(w,), daemon=True) for w in workers]
        for t in threads:
            t.start()
        try:
            for t in threads:
                t.join()
        except KeyboardInterrupt:
            for w in workers:
                w.stop()
            raise SystemExit(f"mutants: stopped; what was judged is in {results_path}")

    order = {m.id: n for n, m in enumerate(mutants)}
    results.sort(key=lambda r: order[r[0].id])
    with open(results_path, "w") as out:
        for mutant, verdict, test in results:
            out.write(f"{mutant.id:<34} {verdict:<13} {test}".rstrip() + "\n")
    text = summary(results, started, revision, time.monotonic() - clock, jobs, timeout)
    with open(os.path.join(work, "summary.txt"), "w") as out:
        out.write(text)
    print("\n" + text + f"\none line per mutant: {results_path}; "
          f"the build or ctest output of each that did not survive: {logs}/")


def main():
    parser = argparse.ArgumentParser(
        prog="bench/mutants",
        description="Mutants of flash/ and front/, each built into flx-sim and run against ctest.")
    parser.add_argument("-j", type=int, default=4, metavar="N", help="workers at once (default 4)")
    parser.add_argument("--timeout", type=int, default=60, metavar="S",
                        help="ctest's limit per test, in seconds (default 60)")
    parser.add_argument("--show", metavar="ID", help="print one mutant's diff")
    parser.add_argument("--list", action="store_true", help="print the mutants' ids")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "mutants"),
                        help="the workers' copies and the results (default build/mutants)")
    parser.add_argument("files", nargs="*", metavar="FILE", help="some of " + ", ".join(mutable_files()))
    args = parser.parse_args()

    every = mutable_files()
    for path in args.files:
        if path not in every:
            raise SystemExit(f"mutants: {path} is not a source of flx-sim in flash/ or front/")
    files = args.files or every
    if args.show:
        path = args.show.split(":", 1)[0]
        found = [m for m in mutants_of(path) if m.id == args.show] if path in every else []
        if not found:
            raise SystemExit(f"mutants: no mutant {args.show}")
        sys.stdout.write(found[0].diff(3))
    elif args.list:
        for path in files:
            for m in mutants_of(path):
                print(m.id)
    else:
        run(files, max(1, args.j), args.timeout, os.path.abspath(args.work))


if __name__ == "__main__":
    main()
