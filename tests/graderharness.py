"""What the tests that run symtab-grade as a program share: their three
arguments, the failures they collect, the grader run under limits of its
own, and the ending that prints each failure.

    TEST.py SYMTAB_GRADE SOURCE WORK
"""
import os
import resource
import subprocess
import sys

grader, source, work = sys.argv[1:4]
tables = os.path.join(source, "tests", "tables")
failures = []
# Guards against a grader that runs away, not measures of its speed.
GRADER_SECONDS = 300
GRADER_FILE_BYTES = 1 << 30


def check(holds, what):
    if not holds:
        failures.append(what)


def limited():
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (GRADER_FILE_BYTES, GRADER_FILE_BYTES))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run_limited(command, env, cwd, preexec_fn=limited):
    """`command` with no input, its output captured, ended after
    GRADER_SECONDS; `preexec_fn` sets the limits (`limited` or one that
    calls it)."""
    return subprocess.run(command, env=env, cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          preexec_fn=preexec_fn, timeout=GRADER_SECONDS)


def finish():
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)
