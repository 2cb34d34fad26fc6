#!/usr/bin/env python3
"""What each test of a table costs, plain and sanitized, against the limits
it is given: the figures the default limits are set from (README, Speed).

    python3 bench/test-costs.py build/default/symtab-grade [TABLE] [ROUNDS]

grades TABLE (default tests/tables/sound) ROUNDS times (default 5) with the
tests one after another (--parallel 1), so that each test's time by the
clock is the time from its header to the next one's: its host's start, its
operations and the suite's checks. Its CPU time is the JSON's cpu_seconds,
the launcher's count over the test's processes. Prints, for plain and
--sanitize, the slowest test by each measure (the largest over the rounds)
and the median test's.
"""

import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HEADER = re.compile(rb"\nTest #(\d+) ")
SUMMARY = b"\n\nSummary: "


def timed_grading(grader, table, flags, json_file):
    """The moment (seconds from the start) each test's header, and the
    summary after the last, arrived; the JSON."""
    grade_in = os.path.join(os.path.dirname(__file__), "..", "tests",
                            "golden", "grade.in")
    start = time.monotonic()
    with open(grade_in, "rb") as stdin:
        proc = subprocess.Popen(
            [grader, "--parallel", "1", "--json", json_file, *flags, table],
            stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seen, arrived = b"", {}
    while True:
        block = proc.stdout.read1(1 << 16)
        if not block:
            break
        now = time.monotonic() - start
        seen += block
        for match in HEADER.finditer(seen):
            arrived.setdefault(int(match.group(1)), now)
        if SUMMARY in seen:
            arrived.setdefault(15, now)
    proc.wait()
    with open(json_file, encoding="utf-8") as f:
        return arrived, json.load(f)


def costs(grader, table, flags, rounds):
    """Per test: its times by the clock and of CPU, one of each per round."""
    wall = {n: [] for n in range(1, 15)}
    cpu = {n: [] for n in range(1, 15)}
    with tempfile.TemporaryDirectory() as work:
        for _ in range(rounds):
            arrived, doc = timed_grading(grader, table, flags,
                                         os.path.join(work, "grade.json"))
            for n in range(1, 15):
                if n in arrived and n + 1 in arrived:
                    wall[n].append(arrived[n + 1] - arrived[n])
                cpu[n].append(doc["tests"][n - 1]["extra_data"]
                              .get("cpu_seconds", 0.0))
    return wall, cpu


def say(label, per_test, unit_ms):
    slowest = max(per_test, key=lambda n: max(per_test[n], default=0))
    median = statistics.median(
        statistics.median(v) for v in per_test.values() if v)
    print(f"  {label}: slowest test #{slowest} "
          f"{max(per_test[slowest]) * unit_ms:.1f} ms, "
          f"median test {median * unit_ms:.1f} ms")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    grader = sys.argv[1]
    table = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        os.path.dirname(__file__), "..", "tests", "tables", "sound")
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    for name, flags in (("plain", []), ("sanitized", ["--sanitize"])):
        # One grading first, so that every round finds the host built.
        costs(grader, table, flags, 1)
        wall, cpu = costs(grader, table, flags, rounds)
        print(f"{name} ({rounds} gradings):")
        say("by the clock", wall, 1000)
        say("CPU time", cpu, 1000)
    return 0


if __name__ == "__main__":
    sys.exit(main())
