"""A submission's tests side by side (--parallel N): the report is the one
the tests one after another write, byte for byte; a prompt of the table's
gets the grader's lines in the suite's order; a loop in one test costs that
test alone; and parts that wait cost one limit by the clock together, not
one each, alone and in a class that leaves the submission its spare
cores.

    SideBySideTest.py SYMTAB_GRADE SOURCE WORK
"""
import os
import re
import shutil
import subprocess
import time

from graderharness import (GRADER_SECONDS, check, finish, grader, limited,
                           source, tables, work)

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"))
sound = os.path.join(tables, "sound")
with open(os.path.join(source, "tests", "golden", "grade.in"), "rb") as f:
    GOLDEN_IN = f.read()
with open(os.path.join(source, "tests", "golden", "grade.out"), "rb") as f:
    GOLDEN_OUT = f.read()


def grade(args, given=GOLDEN_IN):
    run = subprocess.run([grader] + args, env=env, input=given,
                         capture_output=True, preexec_fn=limited,
                         timeout=GRADER_SECONDS)
    check(run.returncode == 0,
          f"{args}: status {run.returncode}: {run.stderr[-400:]!r}")
    return run.stdout.decode("utf-8", "replace")


def descendants(root):
    """The pids and names of `root`'s descendants."""
    children, names = {}, {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry))
        names[int(entry)] = name
    found, todo = {}, [root]
    while todo:
        for pid in children.get(todo.pop(), []):
            found[pid] = names[pid]
            todo.append(pid)
    return found


def launchers_seen(proc):
    """Waits for `proc`; the launchers among its descendants, every 20 ms,
    while it ran."""
    seen = set()
    deadline = time.monotonic() + GRADER_SECONDS
    while proc.poll() is None and time.monotonic() < deadline:
        seen.update(pid for pid, name in descendants(proc.pid).items()
                    if name == "symtab-launcher")
        time.sleep(0.02)
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    return seen


# The limits counted are the suite's: no case follows the report.
def table(name, *flags):
    return ["--build-share", sound, "--no-cases", *flags,
            os.path.join(tables, name)]


def sections(report):
    """Each test's part of the report, by its number (the first of two
    headers that bear the same number)."""
    parts = {}
    pieces = re.split(r"\nTest #(\d+) ", report)
    for number, text in zip(pieces[1::2], pieces[2::2]):
        parts.setdefault(int(number), text)
    return parts


# symtab's own table: the golden report through every bound of hosts at
# once, from one (the parts one after another) to more than the parts.
for parallel in ("1", "2", "4", "15", "40"):
    got = grade(["--parallel", parallel]).encode()
    check(got == GOLDEN_OUT,
          f"--parallel {parallel}: the report is not tests/golden/grade.out")

# A folder's sound table, plain: the same report one after another and
# side by side.
alone = grade(table("sound", "--parallel", "1"))
check("Passed Test" in alone, "the sound table's report has no passed test")
for parallel in ("3", "15"):
    check(grade(table("sound", "--parallel", parallel)) == alone,
          f"sound, --parallel {parallel}: not the report of --parallel 1")

# Each link check of this table reads a line: the lines go to the tests in
# the suite's order, the rest to the grader's closing prompt.
lines = b"".join(b"line%d\n" % i for i in range(1, 40))
turn = grade(table("prompts-in-turn", "--parallel", "15"), lines)
got = [int(n) for n in re.findall(r"got line(\d+)", turn)]
check(len(got) >= 3, f"prompts-in-turn: {len(got)} lines read, not several")
check(got == list(range(1, len(got) + 1)),
      f"prompts-in-turn: the lines came in the order {got}")
alone = grade(table("prompts-in-turn", "--parallel", "1"), lines)
check(turn == alone,
      "prompts-in-turn: side by side, not the report of one after another")
# Runs of four parts: each part waits for a turn of its own.
check(grade(table("prompts-in-turn", "--parallel", "4"), lines) == alone,
      "prompts-in-turn, --parallel 4: not the report of one after another")

# A loop in test 12 alone: one limit reached, in test 12; tests 13 and 14,
# sound, still pass.
looped = grade(table("loops-in-stress", "--parallel", "15",
                     "--time-limit", "0.5"))
ends = re.findall(r"ran out of time", looped)
check(len(ends) == 1, f"loops-in-stress: {len(ends)} limits reached, not 1")
parts = sections(looped)
check("ran out of time: stopped after 0.5 seconds" in parts.get(12, ""),
      "loops-in-stress: test 12 did not end at its CPU limit")
for number in (13, 14):
    check("  Passed Test" in parts.get(number, ""),
          f"loops-in-stress: test {number} did not pass")

# Every part of this table sleeps: side by side they all reach their own
# limit of 2 seconds by the clock before the submission's 3.5 are spent;
# one after another the second part already spends them.
WAIT = ["--wall-limit", "2", "--submission-limit", "3.5"]
waits = grade(table("sleeps", "--parallel", "15", *WAIT))
own = waits.count("ran out of time: stopped after 2 seconds by the clock")
check(own == 15, f"sleeps side by side: {own} parts ended at 2 s, not 15")
check("submission's" not in waits,
      "sleeps side by side: the submission's time was spent")
waits = grade(table("sleeps", "--parallel", "1", *WAIT))
check("the submission's 3.5 seconds by the clock were spent" in waits,
      "sleeps one after another: the submission's time was never spent")

# A class of that table alone: the cores of --jobs no other submission
# takes are its own, so its parts again reach their limit together; and the
# teacher's --wall-limit holds as given, not raised to the CPU limit. On one
# job the parts run one after another.
klass = os.path.join(work, "class")
os.makedirs(klass)
for name in ("sound", "sleeps"):
    shutil.copytree(os.path.join(tables, name), os.path.join(klass, name))
for jobs, side_by_side in (("15", True), ("1", False)):
    results = os.path.join(work, "results-" + jobs)
    run = subprocess.Popen([os.path.abspath(grader), "--out", results,
                            "--jobs", jobs,
                            "--no-sanitize", "--no-cases", "--build-share",
                            os.path.join(klass, "sound"), *WAIT, "sleeps"],
                           env=env, cwd=klass, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, preexec_fn=limited)
    launchers = launchers_seen(run)
    check(run.returncode == 0, f"class on {jobs} jobs: {run.returncode}")
    if not side_by_side:
        # One launcher of the grader's own, and one that runs every part in
        # turn: a run whose copy got no core is taken on by the copy before
        # it, on that copy's launcher.
        check(len(launchers) <= 2,
              f"class on 1 job: {len(launchers)} launchers, not 2 at most")
    with open(os.path.join(results, "sleeps", "report.txt")) as f:
        report = f.read()
    own = report.count("ran out of time: stopped after 2 seconds by the clock")
    spent = "the submission's 3.5 seconds by the clock were spent" in report
    if side_by_side:
        check(own == 15 and not spent,
              f"class on 15 jobs: {own} parts ended at 2 s, spent: {spent}")
    else:
        check(own >= 1 and spent,
              f"class on 1 job: {own} parts ended at 2 s, spent: {spent}")

finish()
