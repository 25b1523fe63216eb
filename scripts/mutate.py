#!/usr/bin/env python3
"""Mutation testing of one package: plants one small fault at a time in the
package's non-test sources, rebuilds the package's test binary and runs it.
A fault the tests do not notice (a survivor) is a behaviour nothing pins.

    scripts/mutate.py PKG [--sample N] [--seed S] [--build-dir DIR] [--list]

Sites come from clang's syntax tree, not from text patterns, so comments,
strings and macro bodies are never touched: relational and logical operators,
negations, if/while conditions, returned booleans and constants, calls whose
effect or result matters (removed), and flag constants or-ed into an argument
(O_EXCL, O_NOFOLLOW, ...).

One mutant at a time per build folder: the folder is locked for the whole
run. The source file is restored on every exit path (Ctrl-C and SIGTERM
included); a run killed outright leaves a copy of the original in the build
folder, which the next run puts back before it starts.
"""

import argparse
import dataclasses
import difflib
import fcntl
import json
import os
import random
import shlex
import shutil
import signal
import subprocess
import sys
import time

try:
    import clang.cindex as cindex
except ImportError:  # a Python of its own (pyenv, venv) beside Debian's bindings
    sys.path.append("/usr/lib/python3/dist-packages")
    import clang.cindex as cindex

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBCLANG = "/usr/lib/llvm-19/lib/libclang-19.so.1"

# A call to one of these is dropped (as a statement) or replaced by a
# successful result (inside an expression): each one is a durable effect or a
# check whose absence no other line would notice.
EFFECT_CALLS = {
    "fsync", "fdatasync", "syncfs", "rename", "renameat", "renameat2", "unlink",
    "unlinkat", "rmdir", "close", "ftruncate", "flock", "fcntl", "chmod",
    "fchmod", "fchmodat", "setenv", "unsetenv", "signal", "sigaction",
    "sigprocmask", "pthread_sigmask", "setpgid", "setsid", "prctl", "dup2",
    "SyncFolder", "SyncFile", "Fsync", "FsyncDirectory", "FlushFolder",
}

OPERATORS = {"<", "<=", ">", ">=", "==", "!=", "&&", "||", "|", "&", "+", "-", "*", "/", "%",
             "<<", ">>", "^", "="}

RELATIONAL_SWAPS = {
    "<": ["<="], "<=": ["<"], ">": [">="], ">=": [">"],
    "==": ["!="], "!=": ["=="], "&&": ["||"], "||": ["&&"],
}


@dataclasses.dataclass(frozen=True)
class Mutant:
    path: str    # absolute path of the source file
    start: int   # byte offsets of the replaced text
    end: int
    old: str
    new: str
    kind: str
    line: int

    def describe(self):
        return f"{os.path.relpath(self.path, ROOT)}:{self.line} {self.kind}"


def load_libclang():
    if not cindex.Config.loaded and os.path.exists(LIBCLANG):
        cindex.Config.set_library_file(LIBCLANG)


def parse_args_for(path, compile_commands):
    """The compiler flags of path minus what libclang cannot or need not use
    (the precompiled headers, output and dependency files)."""
    entry = compile_commands.get(os.path.realpath(path))
    if entry is None:
        # A header, or a file outside the build: the flags of any source of the
        # same folder, read as C++.
        folder = os.path.dirname(os.path.realpath(path))
        entry = next((e for p, e in compile_commands.items()
                      if os.path.dirname(p) == folder), None)
    if entry is None:
        return ["-x", "c++", "-std=c++23", "-I" + os.path.join(ROOT, "src")]
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    args = args[1:]
    out = []
    skip = False
    for i, arg in enumerate(args):
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ", "-c", "-include", "-include-pch"):
            skip = arg != "-c"
            continue
        if arg == "-Xclang":
            # -Xclang -include-pch -Xclang file and -Xclang -include -Xclang file
            skip = True
            continue
        if arg.startswith(("-MD", "-MMD", "-fpch", "-Winvalid-pch")) or arg == path:
            continue
        if arg.endswith((".cc", ".cxx.pch", ".hxx", ".pch")) or "cmake_pch" in arg:
            continue
        out.append(arg)
    out = [a for a in out if a not in ("-Xclang",)]
    return ["-x", "c++"] + out


def _text(source, extent):
    return source[extent.start.offset:extent.end.offset].decode("utf-8", "replace")


def find_sites(path, args=None):
    """Every mutant of one file, in file order."""
    load_libclang()
    with open(path, "rb") as f:
        source = f.read()
    index = cindex.Index.create()
    unit = index.parse(path, args=args or ["-x", "c++", "-std=c++23"])
    real = os.path.realpath(path)
    sites = []

    def own(extent):
        # Only text spelled in this file, never a macro's expansion.
        if extent.start.file is None or extent.end.file is None:
            return False
        if os.path.realpath(extent.start.file.name) != real:
            return False
        return extent.start.offset < extent.end.offset <= len(source)

    def add(start, end, new, kind, line):
        old = source[start:end].decode("utf-8", "replace")
        if old != new:
            sites.append(Mutant(path, start, end, old, new, kind, line))

    def operator_between(cursor, children):
        """The binary operator between the two operands: the only text
        between them (tokens are not reported for operands spelled by a
        macro, such as O_EXCL). Returns (start, end, spelling) or None."""
        if len(children) != 2 or not all(own(c.extent) for c in children):
            return None
        lhs_end = children[0].extent.end.offset
        rhs_start = children[1].extent.start.offset
        if not (cursor.extent.start.offset <= lhs_end < rhs_start <= cursor.extent.end.offset):
            return None
        between = source[lhs_end:rhs_start].decode("utf-8", "replace")
        spelling = between.strip()
        if spelling not in OPERATORS:
            return None
        start = lhs_end + len(between) - len(between.lstrip())
        return start, start + len(spelling), spelling

    def visit(cursor, parent_kind):
        kind = cursor.kind
        children = list(cursor.get_children())
        if own(cursor.extent):
            line = cursor.extent.start.line
            if kind == cindex.CursorKind.BINARY_OPERATOR:
                found = operator_between(cursor, children)
                if found is not None:
                    op_start, op_end, spelling = found
                    for swap in RELATIONAL_SWAPS.get(spelling, []):
                        add(op_start, op_end, swap,
                            "operator " + spelling + " -> " + swap, line)
                    if spelling in ("&&", "||"):
                        # Each side alone: a condition that no longer needs
                        # the other half.
                        for keep in children:
                            if own(keep.extent):
                                add(cursor.extent.start.offset, cursor.extent.end.offset,
                                    _text(source, keep.extent), "drop " + spelling + " operand", line)
                    if spelling == "|":
                        # A flag or-ed in: drop it.
                        for drop, keep in ((children[1], children[0]), (children[0], children[1])):
                            text = _text(source, drop.extent)
                            if own(drop.extent) and own(keep.extent) and text.isidentifier() \
                                    and text.upper() == text:
                                add(cursor.extent.start.offset, cursor.extent.end.offset,
                                    _text(source, keep.extent), "drop flag " + text, line)
            elif kind == cindex.CursorKind.UNARY_OPERATOR:
                text = _text(source, cursor.extent)
                if text.startswith("!") and children and own(children[0].extent):
                    add(cursor.extent.start.offset, cursor.extent.end.offset,
                        _text(source, children[0].extent), "drop negation", line)
            elif kind in (cindex.CursorKind.IF_STMT, cindex.CursorKind.WHILE_STMT):
                # The first expression among the children: an init statement
                # or a declared variable comes before it, the body after.
                conditions = [c for c in children if c.kind.is_expression()]
                if conditions:
                    condition = conditions[0]
                    if own(condition.extent):
                        text = _text(source, condition.extent)
                        add(condition.extent.start.offset, condition.extent.end.offset,
                            "!(" + text + ")", "negate condition", condition.extent.start.line)
            elif kind == cindex.CursorKind.RETURN_STMT and children:
                value = children[0]
                # Implicit conversions wrap the literal: look through them.
                while value.kind == cindex.CursorKind.UNEXPOSED_EXPR and len(
                        list(value.get_children())) == 1:
                    value = next(value.get_children())
                text = _text(source, value.extent) if own(value.extent) else ""
                if value.kind == cindex.CursorKind.CXX_BOOL_LITERAL_EXPR and text in ("true", "false"):
                    add(value.extent.start.offset, value.extent.end.offset,
                        "false" if text == "true" else "true", "return " + text + " flipped", line)
                elif value.kind == cindex.CursorKind.INTEGER_LITERAL and text.isdigit():
                    add(value.extent.start.offset, value.extent.end.offset,
                        "1" if text == "0" else "0", "return constant " + text + " changed", line)
            elif kind == cindex.CursorKind.CALL_EXPR:
                name = cursor.spelling
                if name in EFFECT_CALLS:
                    text = _text(source, cursor.extent)
                    if parent_kind == cindex.CursorKind.COMPOUND_STMT:
                        add(cursor.extent.start.offset, cursor.extent.end.offset,
                            "(void)0", "remove call " + name, line)
                    elif text.lstrip(":").startswith(name):
                        add(cursor.extent.start.offset, cursor.extent.end.offset,
                            "0", "call " + name + " skipped as if it succeeded", line)
                elif parent_kind == cindex.CursorKind.COMPOUND_STMT and name and (
                        not cursor.type.spelling or cursor.type.spelling == "void"):
                    # A statement call with no result: its effect is all it has.
                    add(cursor.extent.start.offset, cursor.extent.end.offset,
                        "(void)0", "remove call " + name, line)
        for child in children:
            visit(child, kind)

    for top in unit.cursor.get_children():
        if top.location.file is not None and os.path.realpath(top.location.file.name) == real:
            visit(top, top.kind)
    # One mutant per distinct edit, in file order.
    unique = {}
    for site in sites:
        unique.setdefault((site.start, site.end, site.new), site)
    return sorted(unique.values(), key=lambda m: (m.start, m.end, m.new))


def apply(mutant, original):
    """The file's bytes with the mutant planted."""
    return original[:mutant.start] + mutant.new.encode() + original[mutant.end:]


def diff_of(mutant, original):
    before = original.decode("utf-8", "replace").splitlines(keepends=True)
    after = apply(mutant, original).decode("utf-8", "replace").splitlines(keepends=True)
    rel = os.path.relpath(mutant.path, ROOT)
    return "".join(difflib.unified_diff(before, after, "a/" + rel, "b/" + rel, n=1))


class Restorer:
    """Puts a planted file back, on every exit path. The original is also
    kept in the build folder, so a run killed with SIGKILL is undone by the
    next one."""

    def __init__(self, build_dir):
        self.journal = os.path.join(build_dir, "mutate-original")
        self.path = None
        self.original = None

    def recover(self):
        if os.path.exists(self.journal):
            with open(self.journal, "rb") as f:
                header, _, body = f.read().partition(b"\n")
            path = header.decode()
            with open(path, "wb") as f:
                f.write(body)
            os.unlink(self.journal)
            print(f"mutate: restored {os.path.relpath(path, ROOT)} left planted by a killed run",
                  file=sys.stderr)

    def plant(self, mutant, original):
        with open(self.journal + ".tmp", "wb") as f:
            f.write(mutant.path.encode() + b"\n" + original)
            f.flush()
            os.fsync(f.fileno())
        os.replace(self.journal + ".tmp", self.journal)
        self.path, self.original = mutant.path, original
        with open(mutant.path, "wb") as f:
            f.write(apply(mutant, original))

    def restore(self):
        if self.path is not None:
            with open(self.path, "wb") as f:
                f.write(self.original)
            self.path = None
        if os.path.exists(self.journal):
            os.unlink(self.journal)


def package_sources(package):
    folder = os.path.join(ROOT, "src", package)
    if not os.path.isfile(os.path.join(folder, "CMakeLists.txt")):
        sys.exit(f"mutate: no package {package} (no src/{package}/CMakeLists.txt)")
    names = sorted(os.listdir(folder))
    return [os.path.join(folder, n) for n in names
            if n.endswith((".cc", ".h")) and not n.endswith(("_test.cc", "_fuzz.cc", "_bench.cc"))
            and not n.endswith("_test.h") and n != "main.cc"]


def configure(build_dir):
    if os.path.exists(os.path.join(build_dir, "build.ninja")):
        return
    # No sanitizers and no optimisation: each mutant's rebuild is one object
    # and a link, and the tests run at full speed.
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_C_COMPILER=clang-19", "-DCMAKE_CXX_COMPILER=clang++-19",
                    "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_C_FLAGS_DEBUG=-O0",
                    "-DCMAKE_CXX_FLAGS_DEBUG=-O0"], check=True, stdout=subprocess.DEVNULL)


def build(build_dir, target, jobs):
    result = subprocess.run(["cmake", "--build", build_dir, "--target", target, "-j", str(jobs)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode == 0, result.stdout.decode("utf-8", "replace")


def run_tests(build_dir, target, jobs, timeout):
    """True when the tests pass. A hang counts as a failure: the timeout is
    only a guard, several times the unmutated run."""
    try:
        result = subprocess.run(["ctest", "--test-dir", build_dir, "-R", "^" + target + "(/|$)",
                                 "-j", str(jobs), "--timeout", str(int(timeout))],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=timeout * 2 + 30)
    except subprocess.TimeoutExpired:
        return False, "timed out"
    out = result.stdout.decode("utf-8", "replace")
    if "No tests were found" in out:
        sys.exit(f"mutate: ctest finds no test named {target}")
    return result.returncode == 0, out


def main(argv):
    global ROOT
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("package", help="a folder below src/, e.g. proc or fileutil/encoding")
    parser.add_argument("--sample", type=int, default=60,
                        help="at most this many mutants, drawn at random (0: all)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "mutate"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--file", action="append", default=[],
                        help="only this source file of the package (repeatable)")
    parser.add_argument("--minutes", type=float, default=25,
                        help="try no new mutant after this long; the figure counts those tried")
    parser.add_argument("--list", action="store_true", help="list the sites, build nothing")
    parser.add_argument("--snapshot", metavar="REV",
                        help="mutate a copy of commit REV made in the build folder instead of "
                             "the checkout (the figure of a commit, while the checkout is in use)")
    parser.add_argument("--survivors", action="store_true",
                        help="try again only the survivors of the package's last run "
                             "(after adding the tests that should catch them)")
    options = parser.parse_args(argv)

    package = options.package.strip("/")
    target = "quillmar_" + package.replace("/", "_") + "_test"
    build_dir = os.path.abspath(options.build_dir)
    os.makedirs(build_dir, exist_ok=True)
    lock = open(os.path.join(build_dir, "mutate.lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        sys.exit(f"mutate: another run holds {build_dir}; give this one --build-dir")
    results_path = os.path.join(build_dir, "mutate-" + package.replace("/", "_") + ".json")
    if options.snapshot:
        tree = os.path.join(build_dir, "tree")
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(tree)
        archive = subprocess.run(["git", "-C", ROOT, "archive", options.snapshot],
                                 stdout=subprocess.PIPE, check=True).stdout
        subprocess.run(["tar", "-x", "-C", tree], input=archive, check=True)
        ROOT = tree
        build_dir = os.path.join(build_dir, "build")
        os.makedirs(build_dir, exist_ok=True)
    sources = package_sources(package)
    if options.file:
        wanted = {os.path.basename(f) for f in options.file}
        sources = [s for s in sources if os.path.basename(s) in wanted]

    restorer = Restorer(build_dir)
    restorer.recover()
    if not options.list:
        configure(build_dir)

    commands_path = os.path.join(build_dir, "compile_commands.json")
    compile_commands = {}
    if os.path.exists(commands_path):
        with open(commands_path) as f:
            for entry in json.load(f):
                compile_commands[os.path.realpath(os.path.join(entry["directory"], entry["file"]))] = entry
    mutants = []
    for source in sources:
        mutants.extend(find_sites(source, parse_args_for(source, compile_commands)))
    total = len(mutants)
    # The last run's survivors, by their edit: still found if lines moved.
    if options.survivors:
        if not os.path.exists(results_path):
            sys.exit(f"mutate: no earlier run of {package} in {build_dir}")
        with open(results_path) as f:
            last = json.load(f)
        wanted = {(s["path"], s["old"], s["new"], s["kind"]) for s in last["survived"]}
        mutants = [m for m in mutants if (os.path.relpath(m.path, ROOT), m.old, m.new, m.kind) in wanted]
        print(f"mutate {package}: last run caught {last['caught']} of {last['judged']}", flush=True)
    elif options.sample and total > options.sample:
        mutants = sorted(random.Random(options.seed).sample(mutants, options.sample),
                         key=lambda m: (m.path, m.start, m.new))
    print(f"mutate {package}: {total} sites, trying {len(mutants)}"
          + (f" (sample, seed {options.seed})" if len(mutants) < total else ""), flush=True)
    if options.list:
        for m in mutants:
            print(f"  {m.describe()}: {m.old!r} -> {m.new!r}")
        return 0

    # SIGTERM unwinds like Ctrl-C, through the finally below.
    def terminate(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, terminate)
    signal.signal(signal.SIGHUP, terminate)

    ok, out = build(build_dir, target, options.jobs)
    if not ok:
        sys.exit(f"mutate: {target} does not build unmutated:\n{out[-4000:]}")
    tests_started = time.monotonic()
    ok, out = run_tests(build_dir, target, options.jobs, 3600)
    if not ok:
        sys.exit(f"mutate: {target} fails unmutated:\n{out[-4000:]}")
    timeout = max(60.0, 5 * (time.monotonic() - tests_started))
    started = time.monotonic()

    caught, survived, not_compiled = [], [], []
    originals = {}
    try:
        for number, mutant in enumerate(mutants, 1):
            if time.monotonic() - started > options.minutes * 60:
                print(f"mutate: {options.minutes:g} minutes are up; "
                      f"{len(mutants) - number + 1} mutants not tried", flush=True)
                break
            if mutant.path not in originals:
                with open(mutant.path, "rb") as f:
                    originals[mutant.path] = f.read()
            original = originals[mutant.path]
            restorer.plant(mutant, original)
            try:
                built, _ = build(build_dir, target, options.jobs)
                passed = run_tests(build_dir, target, options.jobs, timeout)[0] if built else None
            finally:
                restorer.restore()
            if not built:
                verdict = "not compiled"
                not_compiled.append(mutant)
            elif passed:
                verdict = "SURVIVED"
                survived.append(mutant)
            else:
                verdict = "caught"
                caught.append(mutant)
            print(f"[{number}/{len(mutants)}] {verdict:12} {mutant.describe()}", flush=True)
            if passed:
                print(diff_of(mutant, original), flush=True)
    except KeyboardInterrupt:
        print("mutate: interrupted; source restored", file=sys.stderr)
        return 130
    finally:
        restorer.restore()
        # Leave the build folder matching the restored sources.
        if originals:
            build(build_dir, target, options.jobs)

    judged = len(caught) + len(survived)
    share = 100.0 * len(caught) / judged if judged else 100.0
    if not options.survivors:
        with open(results_path, "w") as f:
            json.dump({"caught": len(caught), "judged": judged,
                       "survived": [{"path": os.path.relpath(m.path, ROOT), "old": m.old,
                                     "new": m.new, "kind": m.kind} for m in survived]}, f, indent=1)
    print(f"\nmutate {package}: caught {len(caught)} of {judged} ({share:.0f}%), "
          f"survived {len(survived)}, not compiled {len(not_compiled)}")
    if options.survivors:
        now = last["caught"] + len(caught)
        print(f"mutate {package}: with the earlier run, caught {now} of {last['judged']} "
              f"({100.0 * now / last['judged'] if last['judged'] else 100.0:.0f}%)")
    for m in survived:
        print(f"  survived {m.describe()}: {m.old!r} -> {m.new!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
