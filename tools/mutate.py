#!/usr/bin/env python3
"""Puts small faults into the sources one at a time and runs the tests that
should catch each, to show where the tests are blind.

A file of faults holds blocks like this one:

    @@ launcher-keeps-fd | src/grader/run/HostLauncher.cpp | grade.hostile|Sys
    # the launcher keeps the descriptors it receives
    -   closeReceived(fds);
    +   // closeReceived(fds);

The header gives an id, the file, and the ctest regex of the tests to run.
Lines after it that start with "# " describe the fault, "-" lines are the
text to replace (it must occur exactly once in the file), "+" lines the text
put in its place (none: the lines are deleted). One space after the marker is
dropped, so indentation is kept.

Each fault is applied, the build tree is rebuilt, the tests run, and the file
is put back as it was, also when the run is interrupted. A fault that does
not build is reported apart: the compiler caught it, no test did.

The files of faults live in tools/faults/ (one per layer, NAME.faults), so
that the whole set can be run again after a change:

    tools/mutate.py tools/faults/*.faults --markdown faults.md

Run it from the source tree's root, on a configured build tree that has been
built. The exit status is 1 when a fault survived or matched no test.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field


@dataclass
class Fault:
    ident: str
    path: str
    tests: str
    note: str = ""
    old: list = field(default_factory=list)
    new: list = field(default_factory=list)
    line: int = 0


def strip_marker(line, marker):
    rest = line[len(marker):]
    return rest[1:] if rest.startswith(" ") else rest


def parse(path):
    faults, current = [], None
    with open(path, encoding="utf-8") as source:
        for number, raw in enumerate(source, 1):
            line = raw.rstrip("\n")
            if line.startswith("@@"):
                parts = [p.strip() for p in line[2:].split("|", 2)]
                if len(parts) != 3 or not all(parts):
                    sys.exit(f"{path}:{number}: want '@@ id | file | tests'")
                current = Fault(*parts)
                faults.append(current)
            elif current is None or not line.strip():
                continue
            elif line.startswith("#"):
                current.note += strip_marker(line, "#") + " "
            elif line.startswith("-"):
                current.old.append(strip_marker(line, "-"))
            elif line.startswith("+"):
                current.new.append(strip_marker(line, "+"))
            else:
                sys.exit(f"{path}:{number}: a line of a fault starts with #, - or +")
    idents = [f.ident for f in faults]
    twice = {i for i in idents if idents.count(i) > 1}
    if twice:
        sys.exit(f"{path}: ids used twice: {', '.join(sorted(twice))}")
    return faults


def locate(fault, root):
    """The file's text and the fault's place in it; exits when the old text
    is not there exactly once, since then the fault would be a guess."""
    if not fault.old:
        sys.exit(f"{fault.ident}: no '-' lines")
    with open(os.path.join(root, fault.path), encoding="utf-8") as source:
        text = source.read()
    old = "\n".join(fault.old)
    count = text.count(old)
    if count != 1:
        sys.exit(f"{fault.ident}: the old text occurs {count} times in {fault.path}")
    start = text.index(old)
    fault.line = text.count("\n", 0, start) + 1
    mutated = text[:start] + "\n".join(fault.new) + text[start + len(old):]
    if not fault.new and mutated[start:start + 1] == "\n":
        mutated = mutated[:start] + mutated[start + 1:]
    return text, mutated


def run(command, timeout):
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True,
                              timeout=timeout, errors="replace")
        return done.returncode, done.stdout
    except subprocess.TimeoutExpired as expired:
        out = expired.stdout or ""
        if isinstance(out, bytes):
            out = out.decode(errors="replace")
        return -1, out + "\n(timed out)"


def failed_tests(output):
    # A parameterised test's name is followed by "  # GetParam() = ...".
    names = re.findall(r"^\s*\d+ - (\S+)(?:\s+#[^\n]*?)? \("
                       r"(?:Failed|Timeout|SEGFAULT|Subprocess|Not Run|Child)",
                       output, re.MULTILINE)
    return names or (["(timed out)"] if "(timed out)" in output else ["?"])


def try_fault(fault, args, root):
    original, mutated = locate(fault, root)
    target = os.path.join(root, fault.path)
    with open(target, "w", encoding="utf-8") as out:
        out.write(mutated)
    try:
        code, log = run(["cmake", "--build", args.build, "-j", str(args.jobs)],
                        args.build_timeout)
        if code != 0:
            return "does not build", []
        code, log = run(["ctest", "--test-dir", args.build, "-R", fault.tests,
                         "-j", str(args.jobs), "--timeout", str(args.test_timeout),
                         "--output-on-failure"], args.suite_timeout)
        if "No tests were found" in log:
            return "no tests matched", []
        return ("killed", failed_tests(log)) if code != 0 else ("survived", [])
    finally:
        with open(target, "w", encoding="utf-8") as out:
            out.write(original)


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("faults", nargs="+", help="files of faults (see the module's text)")
    parser.add_argument("--build", default="build/default", help="a configured build tree")
    parser.add_argument("--only", help="regex: run the faults whose id matches")
    parser.add_argument("--check", action="store_true",
                        help="only check that every fault applies")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--test-timeout", type=int, default=300)
    parser.add_argument("--suite-timeout", type=int, default=1800)
    parser.add_argument("--build-timeout", type=int, default=1800)
    parser.add_argument("--markdown", help="also write the table to this file")
    args = parser.parse_args()
    root = os.getcwd()
    faults = [f for path in args.faults for f in parse(path)]
    idents = [f.ident for f in faults]
    twice = {i for i in idents if idents.count(i) > 1}
    if twice:
        sys.exit(f"ids used twice: {', '.join(sorted(twice))}")
    if args.only:
        faults = [f for f in faults if re.search(args.only, f.ident)]
    for fault in faults:
        locate(fault, root)
    if args.check:
        print(f"{len(faults)} faults apply")
        return 0
    # An interrupt must not leave a fault in the tree: let the finally blocks
    # run by turning SIGTERM into the KeyboardInterrupt that SIGINT gives.
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    rows, started = [], time.time()
    for fault in faults:
        outcome, tests = try_fault(fault, args, root)
        rows.append((fault, outcome, tests))
        print(f"{fault.ident}: {outcome} {' '.join(tests)}", flush=True)
    # Put the tree's objects back to the unmutated sources.
    run(["cmake", "--build", args.build, "-j", str(args.jobs)], args.build_timeout)
    table = ["| id | where | fault | result | caught by |", "|---|---|---|---|---|"]
    for fault, outcome, tests in rows:
        table.append(f"| {fault.ident} | {fault.path}:{fault.line} | "
                     f"{fault.note.strip()} | {outcome} | {', '.join(tests)} |")
    counts = {o: sum(1 for _, r, _ in rows if r == o) for o in
              ("killed", "survived", "does not build", "no tests matched")}
    summary = (f"{counts['killed']} killed, {counts['survived']} survived, "
               f"{counts['does not build']} did not build, "
               f"{counts['no tests matched']} matched no test; "
               f"{time.time() - started:.0f} s")
    print("\n".join(table) + "\n\n" + summary)
    if args.markdown:
        with open(args.markdown, "w", encoding="utf-8") as out:
            out.write("\n".join(table) + "\n\n" + summary + "\n")
    return 1 if counts["survived"] or counts["no tests matched"] else 0


if __name__ == "__main__":
    sys.exit(main())
