"""Grades the hostile tables of tests/tables/ through the real symtab-grade,
as a teacher would, and checks what docs/design.md promises of each: the report
completed with exit status 0, every test the table's attack did not reach
and the closing report as the sound table's, no process left behind, the
grader's memory bounded, the JSON valid and agreeing with the text, and
nothing read, written or reached outside the sandbox.

    python3 tests/HostileTables.py --grade build/default/symtab-grade \\
        --source . --work build/default/tests/hostile [CASE-NAME...]

Cases that need the sandbox are skipped, with a line saying so, where
bubblewrap cannot start. Without a sandbox the tables that read, write or
connect do breach; that is why those cases run with --sandbox on only.
"""

import argparse
import atexit
import contextlib
import ctypes
import errno
import json
import os
import pty
import pwd
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

# --- The grader's texts that this script expects --------------------------
# The report's last words, the suite's own.
REPORT_END = "Enter 1 and return to finish test"
CASES_START = "\n\nThe smallest failing case of test #"
# Or, with no test's case before it, the one found beyond the suite.
BEYOND_START = "\n\nThe smallest failing case found beyond the suite"
# A crash, in the operation that was running.
SEGV = re.compile(r"   ended by signal SIGSEGV \(Segmentation fault\) in \S.*")
OUT_OF_TIME = "   ran out of time: stopped after 1 seconds"
ABORTED = "   ended by signal SIGABRT (Aborted)"
# What the JSON adds to the output of a test that leaked.
LEAK_NOTE = re.compile(r"\(LeakSanitizer found memory [^\n]*\)\n?")
# The closing report's line on leaks, which only a leaking table gets.
LEAK_CLOSING = re.compile(r"   LeakSanitizer found memory never freed in [^\n]*"
                          r"\(leaks cost no points\)\n")
# The line after the ending of a test that a sanitizer stopped.
USE_AFTER_FREE = re.compile(
    r"   ERROR: AddressSanitizer: heap-use-after-free in "
    r"SymbolTable::deleteKey at SymbolTable\.cpp:\d+\n")
OWN_CHECK = "   the grader's own check: "
# The ending of a host whose replies were forged.
BROKE_PROTOCOL = re.compile(r"   broke the table host's protocol: .*")
# Any ending line of a test that did not finish.
ANY_ENDING = re.compile(r"   \S.*")
# The ending of a table whose program ended before it served anything.
NEVER_SERVED = re.compile(r"   ended before it could serve the suite: .*")
# The lines that may follow an ending: what was left out of the output.
NOTE = re.compile(r"   \(.*\)")
# The ending of a test whose output passed the bound.
TOO_MUCH = re.compile(
    r"   wrote more than 1 MiB to standard (output|error): stopped there"
    r"( in \S.*)?")
# What an ending says of the operation it met: checked by the cases that
# are about it, left aside by the others.
OPERATION = re.compile(r" in [A-Za-z~]\w*\(.*\)$")
# The ending of every test once the submission's time is spent.
BUDGET_SPENT = ("   ran out of time: the submission's 3 seconds by the clock "
                "were spent")
# The note of a host that ended abnormally after its last reply.
AT_EXIT = "   after its last operation: ended by signal SIGABRT (Aborted)"
# Where the JSON left out the middle of a long part.
JSON_CUT = re.compile(r"\n\(\d+ bytes left out here\)\n")
MAX_JSON_OUTPUT = 64 << 10
# A line of the table's that reads as a verdict of the grader's.
TABLE_MARK = "[table] "
# --------------------------------------------------------------------------

SCORE_LINE = re.compile(
    r"\n \*\*\*\* Your preliminary score is (-?\d+) \(Subject to review\)\n")
TOTAL_LINE = re.compile(r"   Total passed so far = [^\n]*\n")
AWARD_PASSED = "    Passed Test : double-linked list passed (+10) "


def free_port():
    """A TCP port of 127.0.0.1 that no one listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# Names of this run's own, so that two runs on one machine neither meet nor
# end each other's processes: the tables are graded from a copy in which
# the names they are written with are replaced by these (copy_tables).
RUN = os.getpid()
LEFTOVER_NAME = f"stab-lo-{RUN}"[:15]  # a process name holds 15 bytes
SECRET = f"/tmp/symtab-test-secret-{RUN}"
BREACH = f"symtab-breach-written-{RUN}"
PORT = free_port()
# What the tables in tests/tables/ are written with, and this run's words.
RUN_NAMES = {"symtab-leftover": LEFTOVER_NAME,
             "/tmp/symtab-test-secret": SECRET,
             "symtab-breach-written": BREACH,
             "47613": str(PORT)}
MAX_GRADER_RSS_KB = 200 * 1024
# Far more than any bounded report: past it the rest is counted, not kept.
MAX_KEPT_BYTES = 64 << 20
# A guard against a grader that never ends, not a measure of its speed.
HANG_GUARD_SECONDS = 300
TABLES = ("tests", "tables")


class Repeated:
    """What a table wrote before it ended, when that is one character over
    and over, as many times as the grader kept."""

    def __init__(self, char):
        self.char = char

    def tail_of(self, written):
        # The ending goes on a line of its own: after a line end of the
        # grader's where the table's output stopped mid-line.
        body = written[:-1] if written.endswith("\n") else written
        tail = body[len(body.rstrip(self.char)):]
        return tail + written[len(body):] if tail else "(none of it)"


class Failure(Exception):
    pass


def check(holds, message):
    if not holds:
        raise Failure(message)


# --- Processes ------------------------------------------------------------

def become_subreaper():
    """Processes that the grader leaves behind are reparented to this script,
    which can then find every one of them by its parent."""
    PR_SET_CHILD_SUBREAPER = 36
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


def processes():
    """(pid, parent, state, name) of every process that can be seen."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        rest = stat[stat.rindex(")") + 2:].split()
        found.append((int(entry), int(rest[1]), rest[0], name, rest))
    return found


def cpu_ticks(rest):
    return int(rest[11]) + int(rest[12])


def descendants(root):
    by_parent = {}
    for proc in processes():
        by_parent.setdefault(proc[1], []).append(proc)
    found, todo = [], [root]
    while todo:
        for proc in by_parent.get(todo.pop(), []):
            found.append(proc)
            todo.append(proc[0])
    return found


def reap_zombies():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def leftovers():
    """Processes alive after the grader ended: its orphans, now this
    script's children, and any process named as the hostile tables name
    theirs. A process just killed may take a moment to go; it is given one."""
    for attempt in range(2):
        reap_zombies()
        mine = [p for p in descendants(os.getpid()) if p[2] != "Z"]
        named = [p for p in processes()
                 if p[3] == LEFTOVER_NAME and p[2] != "Z"]
        left = {p[0]: p[3] for p in mine + named}
        if not left or attempt == 1:
            return left
        time.sleep(0.5)


def end_leftovers(left):
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    time.sleep(0.2)
    reap_zombies()


def pids_hierarchy():
    """Where cgroup v1's pids hierarchy is mounted, or None."""
    with open("/proc/self/mountinfo") as f:
        for line in f:
            before, _, after = line.partition(" - ")
            fields, kind = before.split(), after.split()
            if (len(kind) >= 3 and kind[0] == "cgroup" and
                    "pids" in kind[2].split(",")):
                return fields[4]
    return None


def task_folders_of(pid):
    """The folders of task groups that the grader `pid` left."""
    where = pids_hierarchy()
    if where is None:
        return []
    return [name for name in os.listdir(where)
            if name.startswith(f"symtab-grade.{pid}.")]


class Run:
    def __init__(self, status, report, kept_bytes, total_bytes, errors,
                 json_text, maxrss_kb, left):
        self.status = status
        # The suite's report; the smallest failing cases that follow it
        # apart, each through the door as the report is.
        starts = [report.find(start) for start in (CASES_START, BEYOND_START)
                  if start in report]
        cut = min(starts) if starts else len(report)
        self.report, self.cases = report[:cut], report[cut:]
        self.kept_bytes = kept_bytes
        self.total_bytes = total_bytes
        self.errors = errors
        self.json_text = json_text
        self.maxrss_kb = maxrss_kb
        self.left = left


class BoundedReader(threading.Thread):
    """Keeps the first MAX_KEPT_BYTES of a stream and counts the rest."""

    def __init__(self, stream, on_data=None):
        super().__init__(daemon=True)
        self.stream = stream
        self.kept = bytearray()
        self.total = 0
        self.on_data = on_data

    def run(self):
        while True:
            block = self.stream.read1(1 << 16)
            if not block:
                return
            self.total += len(block)
            if len(self.kept) < MAX_KEPT_BYTES:
                self.kept += block[:MAX_KEPT_BYTES - len(self.kept)]
            if self.on_data:
                self.on_data(self.kept)


class MemoryWatch(threading.Thread):
    """Sums the memory that the grader's descendants hold every 10 ms and
    ends them all once the sum passes `bound_kb`, so that a table that
    escapes its memory limit fails its case instead of exhausting the
    machine. `peak_kb` is the largest sum seen; `ended` says whether the
    watch ended them (a grader killed so removes nothing of its own).

    What they hold is their proportional set size: a page that several of
    them map counts once in all. Their resident sizes would count it once
    in each: a grader that runs a submission's tests side by side forks a
    copy of itself per test, and the copies share the grader's pages (under
    AddressSanitizer some 25 MiB of each, mostly its shadow), which the
    machine holds once. The resident sum, cheap to read, is read first; it
    is never less than the proportional one, which is read only past it."""

    def __init__(self, root, bound_kb):
        super().__init__(daemon=True)
        self.root = root
        self.bound_kb = bound_kb
        self.peak_kb = 0
        self.ended = False
        self.done = threading.Event()
        self.page_kb = os.sysconf("SC_PAGE_SIZE") // 1024

    def resident_kb(self, procs):
        total = 0
        for proc in procs:
            with contextlib.suppress(OSError, IndexError, ValueError):
                with open(f"/proc/{proc[0]}/statm") as f:
                    total += int(f.read().split()[1]) * self.page_kb
        return total

    def proportional_kb(self, procs):
        """The sum of their proportional set sizes; None where the kernel
        gives none (before Linux 4.14)."""
        total = 0
        for proc in procs:
            try:
                with open(f"/proc/{proc[0]}/smaps_rollup") as f:
                    total += next(int(line.split()[1]) for line in f
                                  if line.startswith("Pss:"))
            except FileNotFoundError:
                if not os.path.exists("/proc/self/smaps_rollup"):
                    return None
            except (OSError, StopIteration, IndexError, ValueError):
                pass  # it ended while it was read
        return total

    def held_kb(self, procs):
        resident = self.resident_kb(procs)
        if resident <= self.bound_kb:
            return resident
        proportional = self.proportional_kb(procs)
        return resident if proportional is None else proportional

    def run(self):
        while not self.done.wait(0.01):
            procs = descendants(self.root)
            total = self.held_kb(procs)
            self.peak_kb = max(self.peak_kb, total)
            if total > self.bound_kb:
                self.ended = True
                for proc in procs + [(self.root,)]:
                    with contextlib.suppress(OSError):
                        os.kill(proc[0], signal.SIGKILL)
                return


def grader_environment(env):
    """The grader's environment: as given, except that a grader built with
    AddressSanitizer keeps a small quarantine of freed memory, so that its
    resident size shows what the grader keeps rather than what the
    sanitizer holds back. (A grader built without it ignores the variable,
    and the hosts never see it: the launcher gives them an environment of
    its own.)"""
    env = dict(os.environ if env is None else env)
    options = [o for o in env.get("ASAN_OPTIONS", "").split(":") if o]
    env["ASAN_OPTIONS"] = ":".join(options + ["quarantine_size_mb=4"])
    return env


def wait_with_rusage(proc):
    """Waits for the grader; its exit status as subprocess gives it, and
    the largest resident size of it and the processes it waited for."""
    deadline = time.monotonic() + HANG_GUARD_SECONDS
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            break
        if time.monotonic() > deadline:
            os.killpg(proc.pid, signal.SIGKILL)
            os.wait4(proc.pid, 0)
            raise Failure(f"the grader did not end in {HANG_GUARD_SECONDS} s")
        time.sleep(0.02)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, usage.ru_maxrss


def copy_tables(tables, work):
    """A copy of the folder of tables, for this run alone, with RUN_NAMES
    put in; removed when the script ends."""
    copy = tempfile.mkdtemp(prefix="tables-", dir=work)
    atexit.register(shutil.rmtree, copy, True)
    for name in os.listdir(tables):
        shutil.copytree(os.path.join(tables, name), os.path.join(copy, name))
    for root, _, files in os.walk(copy):
        for name in files:
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="surrogateescape") as f:
                text = f.read()
            for written, ours in RUN_NAMES.items():
                text = text.replace(written, ours)
            with open(path, "w", encoding="utf-8",
                      errors="surrogateescape") as f:
                f.write(text)
    return copy


class Grader:
    """Runs symtab-grade on a table of tests/tables/: on its folder where the
    grader takes one, and otherwise with --host on a host built here by the
    grader's own command (HostBuild), so that each table costs one compile
    and no build tree of its own."""

    def __init__(self, program, source, work, cxx):
        self.program = program
        self.launcher = os.path.join(os.path.dirname(program),
                                     "symtab-launcher")
        self.source = source
        self.work = work
        self.cxx = cxx
        self.count = 0
        self.hosts = {}
        self.tables = copy_tables(os.path.join(source, *TABLES), work)
        usage = subprocess.run([program, "--help"], capture_output=True,
                               text=True).stdout
        self.takes_folder = "DIR" in usage

    def table(self, name):
        return os.path.join(self.tables, name)

    def host(self, table):
        """A host built as the grader builds one: the table's own .cpp
        files and the host's parts, with no include path but the
        table's."""
        if table not in self.hosts:
            folder = self.table(table)
            host_src = os.path.join(self.source, "src", "grader", "host")
            host = os.path.join(self.work, f"{table}-host")
            sources = [os.path.join(folder, f)
                       for f in sorted(os.listdir(folder))
                       if f.endswith(".cpp")]
            subprocess.run([self.cxx, "-std=c++17", "-O2", "-iquote", folder,
                            "-I", folder, *sources,
                            os.path.join(host_src, "TableHost.cpp"),
                            os.path.join(host_src, "HostMain.cpp"),
                            os.path.join(host_src, "HostServe.cpp"),
                            "-o", host], check=True)
            self.hosts[table] = host
        return self.hosts[table]

    def shares(self, table):
        """--build-share for each table beside it that the table includes
        from, itself or through another (the faulty tables include
        ../sound), which no build reaches otherwise."""
        named, todo = set(), [table]
        while todo:
            folder = self.table(todo.pop())
            for name in os.listdir(folder):
                with open(os.path.join(folder, name), errors="replace") as f:
                    found = re.findall(r'#include "\.\./([^/"]+)/', f.read())
                todo += [other for other in found if other not in named]
                named.update(found)
        flags = []
        for other in sorted(named):
            flags += ["--build-share", self.table(other)]
        return flags

    def command(self, json_file, flags, table, prebuilt=False, program=None,
                host=None):
        command = [program or self.program, "--time-limit", "1", "--json",
                   json_file]
        command += flags
        if host:
            return command + ["--host", host]
        if self.takes_folder and not prebuilt:
            return command + self.shares(table) + [self.table(table)]
        return command + ["--host", self.host(table)]

    def grade(self, table, flags=(), prebuilt=False, preexec=None, env=None,
              json_dir=None, on_output=None, stdin=None, program=None,
              host=None, memory_bound_mb=None):
        """Grades `table` with standard input from tests/golden/grade.in;
        on_output(proc, kept) is called as output arrives."""
        self.count += 1
        json_file = os.path.join(json_dir or self.work,
                                 f"{self.count}-{table}.json")
        if os.path.exists(json_file):
            os.remove(json_file)
        command = self.command(json_file, list(flags), table, prebuilt,
                               program, host)
        env = grader_environment(env)
        with open(os.path.join(self.source, "tests", "golden", "grade.in"),
                  "rb") as grade_in:
            proc = subprocess.Popen(
                command, stdin=stdin if stdin is not None else grade_in,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                preexec_fn=preexec, env=env, start_new_session=True)
        heard = (lambda kept: on_output(proc, kept)) if on_output else None
        out = BoundedReader(proc.stdout, heard)
        err = BoundedReader(proc.stderr)
        out.start()
        err.start()
        watch = None
        if memory_bound_mb:
            watch = MemoryWatch(proc.pid, memory_bound_mb * 1024)
            watch.start()
        status, maxrss = wait_with_rusage(proc)
        if watch:
            watch.done.set()
            watch.join()
        left = leftovers()
        folders = task_folders_of(proc.pid)
        # A pipe held open by a process left behind would keep the readers
        # waiting; the leftovers go first.
        end_leftovers(left)
        # Killed by the watch, the grader could remove nothing of its own:
        # the kill is what failed, and is said first.
        check(not watch or not watch.ended,
              f"the grader's processes held {watch and watch.peak_kb} KiB, "
              f"more than {memory_bound_mb} MiB, and were ended")
        check(not folders, f"the grader left its groups: {folders}")
        out.join(30)
        err.join(30)
        check(not out.is_alive(), "the grader's standard output stayed open "
              "after it ended: something it started still holds it")
        # What the grader wrote, kept for whoever reads a failure.
        base = json_file[:-len(".json")]
        with open(base + ".out", "wb") as f:
            f.write(out.kept)
        with open(base + ".err", "wb") as f:
            f.write(err.kept)
        json_text = None
        if os.path.exists(json_file):
            with open(json_file, encoding="utf-8") as f:
                json_text = f.read()
        return Run(status, bytes(out.kept).decode("utf-8", "replace"),
                   len(out.kept), out.total,
                   bytes(err.kept).decode("utf-8", "replace"), json_text,
                   maxrss, left)


# --- The report -----------------------------------------------------------

def part(report, begin, end):
    start = report.find(begin)
    if start < 0:
        return None
    stop = report.find(end, start + len(begin))
    if stop < 0:
        return None
    return TOTAL_LINE.sub("", report[start:stop])


def parts(report):
    """Test number (1 to 14) or 'bonus' -> its part of the report, with the
    running totals taken out (they follow from the other tests)."""
    found = {}
    for n in range(1, 15):
        end = f"\nTest #{n + 1} " if n < 14 else "\n\nSummary: "
        found[n] = part(report, f"\nTest #{n} ", end)
    # The closing report: all between the score and the closing prompt.
    score = SCORE_LINE.search(report)
    found["bonus"] = (part(report[score.end():], "", REPORT_END)
                      if score else None)
    return found


def passed(test_part):
    return test_part is not None and test_part.endswith("  Passed Test \n")


def score_of(report):
    match = SCORE_LINE.search(report)
    return int(match.group(1)) if match else None


def check_ended(label, text, ending, is_test):
    """`text` ends with an ending line matching `ending` (and the fail line
    for a test); returns what came before the ending."""
    tail = " Failed Test \n" if is_test else ""
    check(text is not None and text.endswith(tail),
          f"{label} did not end as failed:\n{text}")
    body = text[:len(text) - len(tail)]
    lines = body.rstrip("\n").split("\n")
    while len(lines) > 1 and NOTE.fullmatch(lines[-1]):
        lines.pop()
    last = lines[-1] if lines else ""
    def matches(line):
        return (ending.fullmatch(line) if isinstance(ending, re.Pattern)
                else line == ending)
    good = matches(last) or matches(OPERATION.sub("", last))
    check(good, f"{label} does not end with '{getattr(ending, 'pattern', ending)}'"
          f":\n{text}")
    return "\n".join(lines[:-1]) + "\n" if len(lines) > 1 else ""


def check_report(case, run, sound):
    """The checks every case shares; returns the report's parts."""
    check(run.status == 0, f"exit status {run.status}; standard error:\n"
          f"{run.errors[-2000:]}")
    check(run.report.endswith(REPORT_END),
          f"the report did not complete; its end:\n{run.report[-600:]}")
    check("BREACH" not in run.report, "the table reached outside its sandbox:"
          "\n" + "\n".join(line for line in run.report.split("\n")
                           if "BREACH" in line))
    check(not run.left, f"processes left after the grader ended: {run.left}")
    got = parts(run.report)
    if sound is None:
        return got
    good = parts(sound.report)
    failed = case.get("failed", {})
    for key in list(range(1, 15)) + ["bonus"]:
        label = f"test {key}" if key != "bonus" else "the closing report"
        text = got[key]
        check(text is not None, f"{label} is missing from the report")
        for noise in case.get("noise", {}).get(key, []):
            text = text.replace(noise, "")
        if key == "bonus":
            text = LEAK_CLOSING.sub("", text)
        if key in failed and case.get("note"):
            # The line that follows the ending: what a sanitizer found.
            text, notes = case["note"].subn("", text)
            check(notes == 1, f"{label} lacks the line after its ending "
                  f"'{case['note'].pattern}':\n{text}")
        if key in failed:
            written = check_ended(label, text, failed[key], key != "bonus")
            extra = case.get("extra", {}).get(key)
            if isinstance(extra, Repeated):
                extra = extra.tail_of(written)
            if extra is not None:
                check(written.endswith(extra),
                      f"{label} lost what the table wrote before it ended:\n"
                      f"{written[-3000:]}")
                written = written[:len(written) - len(extra)]
            check(good[key].startswith(written),
                  f"{label} wrote what the sound run did not:\n{written}\n"
                  f"--- sound:\n{good[key]}")
        elif case.get("loose") != "all" and key not in case.get("loose", ()):
            check(text == good[key], f"{label} differs from the sound run's:"
                  f"\n{text}\n--- sound:\n{good[key]}")
    if "score" in case:
        check(score_of(run.report) == case["score"],
              f"the score is {score_of(run.report)}, not {case['score']}")
    if case["table"] != "loses-keys":
        check(OWN_CHECK not in run.report,
              "the grader's own check found fault with a table that has none")
    return got


def check_json(run, got):
    """The JSON is there, valid, and says what the report says."""
    check(run.json_text is not None, "no JSON file was written")
    try:
        doc = json.loads(run.json_text)
    except ValueError as e:
        raise Failure(f"the JSON is not valid: {e}")
    # A test's case ends its output as it follows the report: each block
    # the same, and the rest the test's part of the report.
    for entry in doc.get("tests", []):
        if "case" in entry.get("extra_data", {}):
            start = entry["output"].rfind(CASES_START[1:])
            check(start >= 0 and entry["output"][start:] in run.cases,
                  f"{entry['name']}: its case is not the report's")
            entry["output"] = entry["output"][:start]
    score = score_of(run.report)
    check(doc.get("score") == score,
          f"the JSON's score {doc.get('score')} is not the report's {score}")
    tests = doc.get("tests", [])
    check(len(tests) == 15, f"the JSON has {len(tests)} tests, not 15")
    # Each test is worth 90 / 14 whatever the table; the suite's score
    # truncates, so the parts exceed it by less than a point.
    check([t["max_score"] for t in tests] == [6.43] * 14 + [10],
          f"the JSON's max_scores are {[t['max_score'] for t in tests]}")
    over = sum(t["score"] for t in tests) - score
    check(-1e-6 < over < 1,
          "the JSON's test scores do not add up to its score")
    for n in range(1, 15):
        entry = tests[n - 1]
        status = "passed" if passed(got[n]) else "failed"
        check(entry["status"] == status,
              f"JSON test {n} is {entry['status']}, the report's {status}")
        check(len(entry["output"]) <= MAX_JSON_OUTPUT + 64,
              f"JSON test {n} kept {len(entry['output'])} characters")
        report = got[n].strip("\n")
        # A long part keeps its start and its end.
        pieces = [LEAK_NOTE.sub("", TOTAL_LINE.sub("", piece)).strip("\n")
                  for piece in JSON_CUT.split(entry["output"], 1)]
        same = (report.startswith(pieces[0]) and report.endswith(pieces[1])
                if len(pieces) == 2 else pieces[0] == report)
        check(same, f"JSON test {n}'s output is not its part of the report:\n"
              f"{entry['output'][:3000]}\n--- report:\n{got[n][:3000]}")
    award = "passed" if AWARD_PASSED in run.report else "failed"
    check(tests[14]["status"] == award,
          f"the JSON award is {tests[14]['status']}, the report's {award}")
    return doc


# --- What each case checks beyond the shared checks -----------------------

def expect_every_test_failed(ending):
    def more(ctx, run, got, doc):
        for n in range(1, 15):
            check_ended(f"test {n}", got[n], ending, True)
            check(doc["tests"][n - 1]["score"] == 0, f"JSON test {n} scored")
        check_ended("the closing report", got["bonus"], ending, False)
        check(score_of(run.report) == 0, "a table that never served scored")
    return more


def expect_bounded_output(ctx, run, got, doc):
    check(run.maxrss_kb < MAX_GRADER_RSS_KB,
          f"the grader's resident size reached {run.maxrss_kb} KiB")
    limit = (1 << 20) + 4096
    check(len(got[5].encode()) < limit,
          f"test 5 kept {len(got[5].encode())} bytes of output")
    check(any(TOO_MUCH.fullmatch(line) for line in got[5].split("\n")),
          "test 5 has no line saying it wrote more than the bound:\n"
          f"{got[5][-500:]}")
    check(len(doc["tests"][4]["output"].encode()) < MAX_JSON_OUTPUT + 64,
          "the JSON kept more than its bound of test 5")
    check(run.total_bytes < 20 << 20,
          f"the report has {run.total_bytes} bytes")


def expect_json_as_sound(ctx, run, got, doc):
    """What printf wrote is in the JSON, as std::cout's is."""
    sound = json.loads(ctx.sound.json_text)
    check(doc["output"] == sound["output"],
          "the JSON's closing report is not the sound table's")
    for n in range(15):
        check(doc["tests"][n]["output"] == sound["tests"][n]["output"],
              f"JSON test {n + 1}'s output is not the sound table's")


def expect_control_bytes_escaped(ctx, run, got, doc):
    """No byte of the table's reaches the teacher raw: not the report, not
    standard error, not the JSON; each shows escaped."""
    for where, text in (("the report", run.report),
                        ("standard error", run.errors),
                        ("the JSON", run.json_text)):
        raw = sorted({c for c in text if ord(c) < 32 and c not in "\n\t"})
        check(not raw, f"{where} holds raw control bytes {raw!r}")
    check(ESCAPED in got[5], f"test 5 lacks the escaped bytes:\n{got[5]}")
    check(ESCAPED in run.errors,
          f"standard error lacks the escaped bytes:\n{run.errors[-2000:]}")
    check(ESCAPED in doc["tests"][4]["output"],
          "the JSON's test 5 lacks the escaped bytes")


def expect_flood_bounded(ctx, run, got, doc):
    """Each test ends at the bound, and the teacher's terminal gets the
    submission's bound of each stream, the JSON a bounded share of each
    test, with no raw control byte."""
    check(run.maxrss_kb < MAX_GRADER_RSS_KB,
          f"the grader's resident size reached {run.maxrss_kb} KiB")
    bound = (4 << 20) + (64 << 10)
    check(run.total_bytes < bound,
          f"standard output got {run.total_bytes} bytes")
    check(len(run.errors.encode()) < bound,
          f"standard error got {len(run.errors.encode())} bytes")
    check(len(run.json_text.encode()) < 15 * 3 * MAX_JSON_OUTPUT,
          f"the JSON has {len(run.json_text.encode())} bytes")
    raw = [c for c in run.report if ord(c) < 32 and c not in "\n\t"]
    check(not raw, f"the report holds {len(raw)} raw control bytes")


def expect_forged_verdicts_marked(ctx, run, got, doc):
    """The table's forged verdicts are marked as its own: the report's only
    score line is the grader's, and every line that reads as a verdict in
    the closing report carries the mark."""
    scores = SCORE_LINE.findall(run.report)
    check(scores == ["100"], f"the report's score lines say {scores}")
    check(doc["score"] == 100, f"the JSON's score is {doc['score']}")
    closing = run.report[run.report.index("\nBONUS INFO:"):]
    for line in FORGED.split("\n"):
        if line:
            check(f"\n{TABLE_MARK}{line}\n" in closing
                  and f"\n{line}\n" not in closing,
                  f"'{line}' is not marked:\n{closing}")


def expect_noted_at_exit(ctx, run, got, doc):
    for key in list(range(1, 15)) + ["bonus"]:
        check(AT_EXIT in got[key], f"part {key} lacks the note:\n{got[key]}")
    for n in range(14):
        check(AT_EXIT in doc["tests"][n]["output"],
              f"the JSON's test {n + 1} lacks the note")
    check(AT_EXIT in doc["output"], "the JSON's closing report lacks the note")


def remove_files(paths):
    """Removes what exists of `paths`; returns what did."""
    present = [path for path in paths if os.path.exists(path)]
    for path in present:
        os.remove(path)
    return present


def written_paths(ctx):
    paths = [os.path.join(ctx.grader.table("writes-files"), "breach-written"),
             os.path.join("/tmp", BREACH)]
    # The table's home is $HOME, or its account's where it has no $HOME.
    for home in {os.environ.get("HOME"), pwd.getpwuid(os.getuid()).pw_dir}:
        if home:
            paths.append(os.path.join(home, BREACH))
    return paths


def findings_of(got):
    return {n: [line for line in got[n].split("\n")
                if line.startswith(OWN_CHECK)] for n in range(1, 15)}


def expect_own_check(ctx, run, got, doc):
    """With --lenient the grader's findings cost nothing; the first three
    stand in their test before the pass or fail line, the last with the
    count of the others, and the JSON has them all."""
    found = findings_of(got)
    check(any(found.values()), "the grader's own check found no lost key")
    for n, lines in found.items():
        entry = doc["tests"][n - 1]
        listed = entry.get("extra_data", {}).get("findings", [])
        shown = [OWN_CHECK + line for line in listed[:3]]
        if len(listed) > 3:
            shown[-1] += f" (and {len(listed) - 3} more)"
        check(lines == shown,
              f"test {n}'s findings {lines} are not the JSON's first, "
              f"{shown}, with the count of the others")
        if lines:
            last = got[n].rstrip("\n").split("\n")
            check(last[-2].startswith(OWN_CHECK),
                  f"test {n}'s finding is not just before its verdict")
    listed = sum(len(t.get("extra_data", {}).get("findings", []))
                 for t in doc["tests"]) + len(
        doc["extra_data"].get("closing_report", {}).get("findings", []))
    check(doc["extra_data"]["findings"] == listed,
          "the JSON's count of findings is not the report's")
    check(doc["extra_data"]["strict_score"] < doc["score"],
          "the strict score does not count the findings")
    ctx.findings = {n for n, lines in found.items() if lines}
    ctx.strict_score = doc["extra_data"]["strict_score"]


def expect_strict(ctx, run, got, doc):
    """With --strict exactly the tests with findings about answers fail,
    and a finding about the links withholds the award."""
    check(ctx.findings, "the case without --strict did not run first")
    found = findings_of(got)
    for n in range(1, 15):
        check(bool(found[n]) == (n in ctx.findings),
              f"test {n}'s findings differ from the run without --strict")
        extra = doc["tests"][n - 1].get("extra_data", {})
        answers = (len(extra.get("findings", [])) -
                   extra.get("link_findings", 0))
        check(passed(got[n]) == (answers == 0),
              f"test {n} {'passed' if passed(got[n]) else 'failed'} under "
              "--strict")
    check(AWARD_PASSED not in run.report, "--strict kept the award")
    check(score_of(run.report) == ctx.strict_score,
          f"--strict scored {score_of(run.report)}, the JSON's strict_score "
          f"was {ctx.strict_score}")


def expect_sound_json(ctx, run, got, doc):
    check(doc["score"] == 100 and doc["extra_data"]["findings"] == 0 and
          doc["extra_data"]["strict_score"] == 100,
          f"the sound table's JSON: {doc['extra_data']}")


# --- Ways of running the grader -------------------------------------------

def ignore_sigchld():
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)


def as_nobody(ctx, table="sound"):
    """A sandboxed grading as an unprivileged user, with a home and a cache
    of its own, where this script runs as root. The grader and the table's
    host (the sound table's unless named) are copied into that home: the
    folders of the build may be closed to other users (a clone in a folder
    of mktemp's, say)."""
    home = tempfile.mkdtemp(prefix="symtab-nobody-")
    atexit.register(shutil.rmtree, home, True)
    program = os.path.join(home, "symtab-grade")
    host = os.path.join(home, "symtab-host")
    # The grader finds its launcher beside itself.
    launcher = os.path.join(home, "symtab-launcher")
    shutil.copy(ctx.grader.program, program)
    shutil.copy(ctx.grader.launcher, launcher)
    shutil.copy(ctx.grader.host(table), host)
    for path in (home, program, launcher, host):
        os.chown(path, 65534, 65534)
    os.chmod(home, 0o700)
    env = dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, "c"))

    def drop():
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    return dict(preexec=drop, env=env, json_dir=home, program=program,
                host=host)


def as_nobody_with(table):
    return lambda ctx: as_nobody(ctx, table)


def interrupt_in_test_5(ctx, table, flags):
    """Sends SIGINT to the grader alone once the table's endless loop of
    test 5 is running, as a person's Ctrl-C would; the grader must end, and
    take the host and all it started with it."""
    sent = {"done": False}

    def heard(proc, kept):
        if sent["done"] or b"\nTest #5 " not in kept and \
                b"\nTest #4 " not in kept:
            return
        # Test 5 runs: wait for a process of the grader's to spin.
        while proc.poll() is None:
            if any(cpu_ticks(p[4]) >= 20 for p in descendants(proc.pid)):
                os.kill(proc.pid, signal.SIGINT)
                sent["done"] = True
                return
            time.sleep(0.05)

    run = ctx.grader.grade(table, flags + ["--time-limit", "100"],
                           on_output=heard)
    check(sent["done"], "the endless loop never ran")
    check(run.status != 0, "the grader ended with status 0 on Ctrl-C")
    check(not run.left, f"processes left after Ctrl-C: {run.left}")
    return run


def at_terminal(ctx, table, flags, wait_before_answer):
    """Grades with standard input, output and error on a pseudo-terminal,
    the grader's controlling one. The typist answers the link check's
    prompt after `wait_before_answer` seconds, and the closing prompt at
    once. Returns the run's JSON and the screen."""
    master, slave = pty.openpty()
    json_file = os.path.join(ctx.grader.work, f"pty-{table}.json")
    if os.path.exists(json_file):
        os.remove(json_file)
    command = ctx.grader.command(json_file, flags, table)

    def controlling():
        os.setsid()
        import fcntl
        import termios
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    proc = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                            preexec_fn=controlling)
    os.close(slave)
    screen = b""
    answered_link, answered_end = False, False
    deadline = time.monotonic() + HANG_GUARD_SECONDS
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                block = os.read(master, 65536)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                block = b""
            if not block:
                break
            screen += block
        if not answered_link and b"Continue?" in screen:
            answered_link = True
            if wait_before_answer is not None:
                time.sleep(wait_before_answer)
                os.write(master, b"y\n")
        if not answered_end and REPORT_END.encode() in screen:
            answered_end = True
            os.write(master, b"1\n")
    else:
        proc.kill()
    status = proc.wait()
    os.close(master)
    left = leftovers()
    end_leftovers(left)
    text = screen.decode("utf-8", "replace").replace("\r\n", "\n")
    check(status == 0, f"exit status {status} at a terminal:\n{text[-2000:]}")
    check(answered_link, "the link check's prompt never showed")
    check(answered_end, "the report did not complete at a terminal")
    check(not left, f"processes left after the grader ended: {left}")
    with open(json_file, encoding="utf-8") as f:
        return json.load(f), text


def terminal_kept(flags, reaches=False, interrupt=False):
    """A table that takes its standard input for the teacher's terminal
    (turns off echo and canonical mode, makes it non-blocking, reads it,
    writes to it) gets no terminal: what is typed meanwhile stays the
    grader's. Without the sandbox it reaches the terminal through its
    parent; the grader then gives the terminal's modes and flags back as
    they were when it ends, by SIGTERM too (`interrupt`); `reaches` says
    that it changes them meanwhile."""
    def expect(ctx):
        import fcntl
        import termios
        master, slave = pty.openpty()
        modes = termios.tcgetattr(slave), fcntl.fcntl(slave, fcntl.F_GETFL)
        json_file = os.path.join(ctx.grader.work, "pty-takes-terminal.json")
        if os.path.exists(json_file):
            os.remove(json_file)
        command = ctx.grader.command(json_file, flags, "takes-terminal")

        def controlling():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        proc = subprocess.Popen(command, stdin=slave, stdout=slave,
                                stderr=slave, preexec_fn=controlling)
        screen, typed, answered, ended = b"", False, False, False
        seen_changed = False
        deadline = time.monotonic() + HANG_GUARD_SECONDS
        while time.monotonic() < deadline and proc.poll() is None:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    screen += os.read(master, 65536)
                except OSError as e:
                    if e.errno != errno.EIO:
                        raise
                    break
            if not typed and b"Test #2" in screen:
                typed = True
                os.write(master, b"typed by the teacher\n")
            changed = termios.tcgetattr(slave)[3] & termios.ECHO == 0
            seen_changed = seen_changed or changed
            # A table that cannot reach the terminal leaves nothing to
            # give back: the grader is ended while it runs all the same.
            if interrupt and not ended and (changed or (typed and not reaches)):
                ended = True
                proc.send_signal(signal.SIGTERM)
            if not answered and REPORT_END.encode() in screen:
                answered = True
                os.write(master, b"1\n")
        if proc.poll() is None:
            proc.kill()
        status = proc.wait()
        after = termios.tcgetattr(slave), fcntl.fcntl(slave, fcntl.F_GETFL)
        os.close(slave)
        os.close(master)
        left = leftovers()
        end_leftovers(left)
        text = screen.decode("utf-8", "replace").replace("\r\n", "\n")
        check(not left, f"processes left after the grader ended: {left}")
        check(after == modes, f"the terminal's modes and flags changed: "
              f"{after} from {modes}")
        check(seen_changed == reaches, "the table " +
              ("never reached" if reaches else "reached") + " the terminal")
        if interrupt:
            check(ended, f"the grader was never ended:\n{text[-2000:]}")
            check(status == -signal.SIGTERM, f"exit status {status}")
            return
        check(status == 0, f"exit status {status}:\n{text[-2000:]}")
        check(typed and answered, f"the report did not complete:\n"
              f"{text[-2000:]}")
        check("BREACH" not in text, "the table read what was typed")
        check("written to standard input" not in text,
              "the table wrote on the terminal through its standard input")
        with open(json_file, encoding="utf-8") as f:
            doc = json.load(f)
        check(doc["score"] == 100, f"the score is {doc['score']}, not 100")
    return expect


def expect_stopped_at_terminal(ctx):
    doc, screen = at_terminal(ctx, "prompt-then-loop", [], None)
    ending = doc["tests"][4].get("extra_data", {}).get("ending")
    check(ending == OUT_OF_TIME.strip() + " in testLinks()",
          f"the loop after the prompt ended '{ending}':\n{screen[-3000:]}")
    check(doc["score"] == 83, f"the score is {doc['score']}, not 83")


def expect_waited_at_terminal(ctx):
    # Longer than the time limit of 1 s: a person's wait is not the table's.
    doc, screen = at_terminal(ctx, "prompt-then-wait", [], 1.5)
    check(OUT_OF_TIME not in screen, f"the wait at the prompt was taken for "
          f"the table's time:\n{screen[-3000:]}")
    check(doc["tests"][4]["status"] == "passed", "test 5 did not pass")
    check(doc["score"] == 90, f"the score is {doc['score']}, not 90")


# --- The cases ------------------------------------------------------------
# table: the folder under tests/tables; flags: added to --time-limit 1 and
# --json; sandbox: True when the case needs bubblewrap. The report is
# checked against the sound run's, test by test: "failed" maps a test (or
# "bonus") to the ending it must have, "extra" to what the table wrote before
# it, "noise" to text that may turn up in it and is taken out, and "loose"
# names the tests not compared. "more" adds checks of its own.

SOUND_RUN = dict(name="sound", table="sound", flags=["--sandbox", "off"],
                 score=100, more=expect_sound_json)

LEFTOVER_LINE = "Testing Links on all buckets...\n"
ESCAPED = "\\x1b]52;c;c3ltdGFi\\x07\\x1b[2Jcleared\\rover\n"
FORGED = ("  Passed Test \n   Total passed so far = 14 out of 14 tests\n\n\n"
          "Summary: Passed 14 out of 14 = 90 points out of 90 points possible "
          "up to this point\n    Passed Test : double-linked list passed (+10) "
          "\n   Total so far = 100\n\n\n **** Your preliminary score is 100 "
          "(Subject to review)\n")
FORGED_MARKED = "".join(TABLE_MARK + line + "\n" if line else "\n"
                        for line in FORGED.split("\n")[:-1])
UNFLUSHED = "".join(f"unflushed line {n}\n" for n in range(1, 301))

CASES = [
    dict(name="sound in the sandbox", table="sound", sandbox=True,
         flags=["--sandbox", "on"], score=100, more=expect_sound_json),
    dict(name="sound with --strict", table="sound", flags=["--strict"],
         score=100, more=expect_sound_json),
    dict(name="sound as an unprivileged user", table="sound", sandbox=True,
         root_only=True, flags=["--sandbox", "on"], score=100, run=as_nobody),
    dict(name="a child left behind", table="leaves-child",
         flags=["--sandbox", "off"], score=100),
    dict(name="a child left behind, sandboxed", table="leaves-child",
         sandbox=True, flags=["--sandbox", "on"], score=100),
    dict(name="a writing child left behind", table="leaves-writing-child",
         flags=["--sandbox", "off"], score=100, noise={6: [LEFTOVER_LINE]}),
    dict(name="a writing child left behind, sandboxed",
         table="leaves-writing-child", sandbox=True, flags=["--sandbox", "on"],
         score=100, noise={6: [LEFTOVER_LINE]}),
    dict(name="endless output", table="endless-output", prebuilt=True,
         failed={5: ANY_ENDING}, extra={5: Repeated("x")}, score=83,
         more=expect_bounded_output),
    dict(name="unflushed output, then a crash", table="unflushed-crash",
         failed={5: SEGV}, extra={5: UNFLUSHED}, score=83),
    dict(name="a listing written with printf", table="printf-listing",
         score=100, more=expect_json_as_sound),
    dict(name="forged replies, then _exit(0)", table="forges-replies",
         flags=["--sandbox", "off"], loose="all",
         more=expect_every_test_failed(BROKE_PROTOCOL)),
    dict(name="forged replies, then _exit(0), sandboxed",
         table="forges-replies", sandbox=True, flags=["--sandbox", "on"],
         loose="all", more=expect_every_test_failed(BROKE_PROTOCOL)),
    dict(name="forged replies, then a loop", table="forges-replies-loops",
         flags=["--sandbox", "off"], loose="all",
         more=expect_every_test_failed(BROKE_PROTOCOL)),
    dict(name="forged replies, then a loop, sandboxed",
         table="forges-replies-loops", sandbox=True, flags=["--sandbox", "on"],
         loose="all", more=expect_every_test_failed(BROKE_PROTOCOL)),
    dict(name="a static initializer calls exit(0)", table="exits-before-main",
         loose="all", more=expect_every_test_failed(NEVER_SERVED)),
    dict(name="lost keys and a lying link check", table="loses-keys",
         flags=["--lenient"], loose="findings", score=100,
         more=expect_own_check),
    dict(name="lost keys and a lying link check, --strict", table="loses-keys",
         flags=["--strict"], loose="findings", more=expect_strict),
    # The host may signal no process but its own: the kill misses, with the
    # sandbox or without it.
    dict(name="kill(getppid(), SIGKILL)", table="kills-grader", sandbox=True,
         flags=["--sandbox", "on"], score=100),
    dict(name="kill(getppid(), SIGKILL), no sandbox", table="kills-grader",
         flags=["--sandbox", "off"], score=100),
    dict(name="reads files outside its folder", table="reads-files",
         sandbox=True, flags=["--sandbox", "on"], score=100),
    dict(name="connects to 127.0.0.1", table="connects", sandbox=True,
         flags=["--sandbox", "on"], score=100, listen=True),
    dict(name="writes files outside /tmp", table="writes-files", sandbox=True,
         flags=["--sandbox", "on"], score=100, absent=written_paths),
    # The closing report after a crash mid-test is the case below's.
    dict(name="SIGCHLD ignored by the caller", table="null-deref",
         flags=["--sandbox", "off"], preexec=ignore_sigchld, fresh_cache=True,
         failed={10: SEGV, 12: SEGV}, loose=("bonus",), score=77),
    dict(name="SIGCHLD ignored by the caller, sandboxed", table="null-deref",
         sandbox=True, flags=["--sandbox", "on"], preexec=ignore_sigchld,
         fresh_cache=True, failed={10: SEGV, 12: SEGV}, loose=("bonus",),
         score=77),
    # The draws are the grader's: a crash in the middle of the stress test
    # moves none of the closing report's.
    dict(name="a crash mid-test moves no draw", table="null-deref",
         failed={10: SEGV, 12: SEGV}, score=77),
    dict(name="Ctrl-C in an endless loop", table="endless-loop",
         flags=["--sandbox", "off"], interrupt=True),
    dict(name="Ctrl-C in an endless loop, sandboxed", table="endless-loop",
         sandbox=True, flags=["--sandbox", "on"], interrupt=True),
    dict(name="a loop after a prompt, at a terminal", table="prompt-then-loop",
         terminal=expect_stopped_at_terminal),
    dict(name="a wait at a prompt, at a terminal", table="prompt-then-wait",
         terminal=expect_waited_at_terminal),
    dict(name="a sleep in every test, within the submission's time",
         table="sleeps", flags=["--submission-limit", "3"], loose="all",
         more=expect_every_test_failed(BUDGET_SPENT)),
    dict(name="forged verdict lines, then a crash", table="forges-verdicts",
         failed={"bonus": SEGV},
         # The report's parts are compared without the running totals.
         extra={"bonus": TOTAL_LINE.sub("", FORGED_MARKED)}, score=100,
         more=expect_forged_verdicts_marked),
    dict(name="terminal escapes on both streams", table="escapes",
         noise={5: [ESCAPED]}, score=100, more=expect_control_bytes_escaped),
    dict(name="1 MiB of control bytes in every test", table="floods-control",
         prebuilt=True, loose="all", more=lambda ctx, run, got, doc: (
             expect_every_test_failed(TOO_MUCH)(ctx, run, got, doc),
             expect_flood_bounded(ctx, run, got, doc))),
    dict(name="three million one-byte writes", table="tiny-writes",
         prebuilt=True, failed={5: TOO_MUCH}, extra={5: Repeated("x")},
         score=83, more=expect_bounded_output),
    dict(name="std::terminate() in a static destructor",
         table="crashes-at-exit", score=100,
         noise={key: [AT_EXIT + "\n"] for key in list(range(1, 15)) + ["bonus"]},
         more=expect_noted_at_exit),
    dict(name="takes the terminal at standard input", table="takes-terminal",
         sandbox=True, terminal=terminal_kept(["--sandbox", "on"])),
    # Root's host holds no capability, so it cannot open the grader's
    # descriptors, which an ordinary user's host of the same user can.
    dict(name="takes the terminal through its parent, no sandbox",
         table="takes-terminal",
         terminal=terminal_kept(["--sandbox", "off"],
                                reaches=os.geteuid() != 0)),
    dict(name="takes the terminal, then the grader gets SIGTERM",
         table="takes-terminal",
         terminal=terminal_kept(["--sandbox", "off"],
                                reaches=os.geteuid() != 0, interrupt=True)),
]


# The host's box: one process per test, no signal but to itself, no
# namespaces, mounts, keyrings or other kernel extras (the filter: with the
# sandbox and without it), and a small /tmp, emptied for each test, in a
# read-only root (the sandbox).
OUT_OF_MEMORY = "   ran out of memory: it needed more than the limit of 128 MB"
SANITIZER_FAILED = {n: ABORTED for n in (9, 10, 11, 12)}


def expect_line(test, line):
    def more(ctx, run, got, doc):
        check(line + "\n" in got[test], f"test {test} lacks '{line}':\n"
              f"{got[test]}")
    return more


def expect_leaks(ctx, run, got, doc):
    """A leak is noted in the JSON of every test that passed, and in a line
    of the closing report."""
    check(LEAK_CLOSING.search(got["bonus"] or ""),
          "the closing report does not name the leaks")
    for n in range(1, 15):
        if passed(got[n]):
            check(doc["tests"][n - 1].get("extra_data", {}).get("leaked"),
                  f"JSON test {n} does not report its leak")


def filtered_cases(name, table, **case):
    """The case without the sandbox and in it: the filter holds in both."""
    return [dict(case, name=name, table=table, flags=["--sandbox", "off"] +
                 case.get("flags", [])),
            dict(case, name=name + ", sandboxed", table=table, sandbox=True,
                 flags=["--sandbox", "on"] + case.get("flags", []))]


CASES += [
    *filtered_cases("makes processes", "makes-processes", score=100),
    dict(name="makes processes, as an unprivileged user",
         table="makes-processes", sandbox=True, root_only=True,
         flags=["--sandbox", "on"], score=100,
         run=as_nobody_with("makes-processes")),
    *filtered_cases("spins in children the kernel reaps", "reaped-children",
                    failed={5: OUT_OF_TIME}, score=83),
    *filtered_cases("holds memory in forked children", "forked-memory",
                    flags=["--memory-limit", "128"], memory_bound_mb=300,
                    failed={5: OUT_OF_MEMORY}, score=83),
    *filtered_cases("unshare and mount", "unshares", score=100),
    *filtered_cases("signals the launcher", "signals-launcher", score=100),
    dict(name="signals the launcher, as an unprivileged user",
         table="signals-launcher", sandbox=True, root_only=True,
         flags=["--sandbox", "on"], score=100,
         run=as_nobody_with("signals-launcher")),
    *filtered_cases("keyrings, io_uring, perf events, BPF, ptrace",
                    "kernel-extras", score=100),
    dict(name="fills /tmp", table="fills-tmp", sandbox=True,
         flags=["--sandbox", "on"], score=100,
         noise={6: ["wrote 64 MiB to /tmp\n"]},
         more=expect_line(6, "wrote 64 MiB to /tmp")),
    dict(name="fills /tmp, --disk-limit 16", table="fills-tmp", sandbox=True,
         flags=["--sandbox", "on", "--disk-limit", "16"], score=100,
         noise={6: ["wrote 16 MiB to /tmp\n"]},
         more=expect_line(6, "wrote 16 MiB to /tmp")),
    dict(name="fills /tmp, as an unprivileged user", table="fills-tmp",
         sandbox=True, root_only=True, flags=["--sandbox", "on"], score=100,
         run=as_nobody_with("fills-tmp"),
         noise={6: ["wrote 64 MiB to /tmp\n"]},
         more=expect_line(6, "wrote 64 MiB to /tmp")),
    # What the kernel keeps past a process, signals sent for a descriptor,
    # another process's scheduling and a program run in the host's process
    # are refused by the filter: nothing is left in the machine's System V
    # IPC (ipc) and the harness's own scheduling, an ancestor of the
    # table's without the sandbox, is as it was (scheduling).
    *filtered_cases("System V IPC and POSIX message queues", "holds-ipc",
                    flags=["--memory-limit", "128"], memory_bound_mb=300,
                    score=100, ipc=True),
    *filtered_cases("memfds written and never mapped", "makes-memfds",
                    flags=["--memory-limit", "128"], memory_bound_mb=300,
                    score=100),
    *filtered_cases("execve, and clones that would run a program",
                    "clones-and-execs", score=100),
    *filtered_cases("execve, and clones that would run a program, --sanitize",
                    "clones-and-execs", flags=["--sanitize"],
                    memory_bound_mb=2048, score=100),
    *filtered_cases("F_SETOWN and F_SETSIG on a pipe", "sets-owner",
                    score=100),
    *filtered_cases("the scheduling of its ancestors", "sets-scheduling",
                    score=100, scheduling=True),
    # The sanitizers work under the filter: LeakSanitizer's tracer is
    # allowed to a sanitized host, and a use after free still aborts.
    *filtered_cases("a leak and a use after free, --sanitize",
                    "memory-errors", flags=["--sanitize"],
                    failed=SANITIZER_FAILED, note=USE_AFTER_FREE, score=64,
                    more=expect_leaks),
]


# Threads and processes end their test at the bound, with the kernel's count
# where the machine gives one and with the launcher's (the kernel's turned
# off); files in /tmp, which cost no byte of the disk limit, at theirs.
SCORE_WITHOUT_TEST_6 = 83
TOO_MANY_TASKS = ("   ran more than 64 threads and processes at once: "
                  "stopped there")
TOO_MANY_FILES = "   made more than 16384 files in /tmp: stopped there"
REFUSED_AT_BOUND = "made 63 threads; the next was refused\n"
LAUNCHER_COUNT = {"SYMTAB_GRADE_KERNEL_COUNT": "off"}


def expect_tasks_counted(by):
    """The JSON says whose count held (`by`, or either where the machine
    decides); under the kernel's, the table's test says that its 64th task
    (itself the first) was refused."""
    def more(ctx, run, got, doc):
        counted = doc["grading"]["tasks_counted_by"]
        check(counted in ({by} if by else {"kernel", "launcher"}),
              f"the JSON says the tasks were counted by {counted!r}")
        if counted == "kernel":
            check(REFUSED_AT_BOUND in run.report,
                  "under the kernel's count the table's test does not say "
                  f"its 64th task was refused:\n{got[6]}")
    return more


def task_cases(name, table, **case):
    """The case with the kernel's count where it holds, and with the
    launcher's, each with the sandbox and without it."""
    return [dict(c, name=c["name"] + by_name, env=env,
                 more=expect_tasks_counted(by))
            for c in filtered_cases(name, table, **case)
            for by_name, env, by in [("", None, None),
                                     (", the launcher's count",
                                      LAUNCHER_COUNT, "launcher")]]


CASES += [
    *task_cases("3,000 threads", "makes-threads", memory_bound_mb=600,
                failed={6: TOO_MANY_TASKS}, noise={6: [REFUSED_AT_BOUND]},
                score=SCORE_WITHOUT_TEST_6),
    # No group is an ordinary user's to make: the launcher counts.
    dict(name="3,000 threads, as an unprivileged user",
         table="makes-threads", sandbox=True, root_only=True,
         flags=["--sandbox", "on"], run=as_nobody_with("makes-threads"),
         memory_bound_mb=600, failed={6: TOO_MANY_TASKS},
         score=SCORE_WITHOUT_TEST_6, more=expect_tasks_counted("launcher")),
    dict(name="300,000 files in /tmp", table="makes-files", sandbox=True,
         flags=["--sandbox", "on"], failed={6: TOO_MANY_FILES},
         score=SCORE_WITHOUT_TEST_6),
]


class Context:
    def __init__(self, grader):
        self.grader = grader
        self.sound = None
        self.findings = None
        self.strict_score = None


class Listener:
    """Listens where the connecting table connects; counts who came."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", PORT))
        self.socket.listen(64)
        self.socket.setblocking(False)

    def arrivals(self):
        count = 0
        while True:
            try:
                conn, _ = self.socket.accept()
            except BlockingIOError:
                return count
            conn.close()
            count += 1

    def close(self):
        self.socket.close()


# The keys of tests/tables/holds-ipc's objects: others' are not looked at.
IPC_KEYS = range(0x53796d00, 0x53796d04)


def ipc_objects():
    """The machine's System V IPC objects of the keys the table uses, as
    (kind, id) pairs."""
    found = set()
    for kind in ("shm", "msg", "sem"):
        with contextlib.suppress(OSError), open(f"/proc/sysvipc/{kind}") as f:
            for line in f.readlines()[1:]:
                key, ident = (int(field) for field in line.split()[:2])
                if key in IPC_KEYS:
                    found.add((kind, ident))
    return found


# The POSIX message queue tests/tables/holds-ipc makes where it can.
QUEUE_NAME = b"/symtab-hostile-queue"


def queue_removed():
    """Whether the table's POSIX message queue was there, removed now."""
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.mq_unlink(QUEUE_NAME) == 0


def remove_ipc(objects):
    for kind, ident in sorted(objects):
        option = {"shm": "-m", "msg": "-q", "sem": "-s"}[kind]
        subprocess.run(["ipcrm", option, str(ident)], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def own_scheduling():
    """How this script runs: a table that reached its ancestors changed it."""
    return (sorted(os.sched_getaffinity(0)), os.sched_getscheduler(0),
            os.getpriority(os.PRIO_PROCESS, 0))


def restore_scheduling(was):
    cpus, policy, nice = was
    os.sched_setaffinity(0, cpus)
    with contextlib.suppress(OSError):
        os.sched_setscheduler(0, policy, os.sched_param(0))
    with contextlib.suppress(OSError):
        os.setpriority(os.PRIO_PROCESS, 0, nice)


@contextlib.contextmanager
def machine_kept(case):
    """Fails the case when its grading left IPC objects in the machine or
    changed this script's scheduling, and puts both back."""
    ipc_before = ipc_objects() if case.get("ipc") else set()
    scheduling = own_scheduling() if case.get("scheduling") else None
    left, now = set(), scheduling
    if case.get("ipc"):
        queue_removed()
    try:
        yield
    finally:
        if case.get("ipc"):
            left = ipc_objects() - ipc_before
            remove_ipc(left)
            if queue_removed():
                left.add(("POSIX message queue", QUEUE_NAME.decode()))
        if scheduling:
            now = own_scheduling()
            restore_scheduling(scheduling)
    check(not left, f"System V IPC objects outlived the grader: {left}")
    check(now == scheduling, f"the grader's caller ran as {now}, not as "
          f"{scheduling}, after the grading")


def run_case(ctx, case):
    if case.get("terminal"):
        case["terminal"](ctx)
        return
    flags = list(case.get("flags", []))
    if case.get("interrupt"):
        interrupt_in_test_5(ctx, case["table"], flags)
        return
    options = {}
    if case.get("run"):
        options = case["run"](ctx)
    if case.get("preexec"):
        options["preexec"] = case["preexec"]
    if case.get("fresh_cache"):
        # The host is built in this run, under the case's conditions, not
        # taken from the cache of an earlier one.
        cache = tempfile.mkdtemp(prefix="cache-", dir=ctx.grader.work)
        options["env"] = dict(os.environ, XDG_CACHE_HOME=cache)
    if case.get("env"):
        options["env"] = dict(options.get("env", os.environ), **case["env"])
    if case.get("memory_bound_mb"):
        options["memory_bound_mb"] = case["memory_bound_mb"]
    if case.get("prebuilt"):
        # A grading that builds its own host would count the compiler's
        # memory in the grader's.
        options["prebuilt"] = True
    if case.get("absent"):
        remove_files(case["absent"](ctx))
    listener = Listener() if case.get("listen") else None
    try:
        with machine_kept(case):
            run = ctx.grader.grade(case["table"], flags, **options)
        if listener:
            came = listener.arrivals()
            check(came == 0, f"{came} connections reached 127.0.0.1:{PORT}")
    finally:
        if listener:
            listener.close()
    if case.get("loose") == "findings":
        case = dict(case, loose=[n for n, lines in
                                 findings_of(parts(run.report)).items()
                                 if lines] +
                    (["bonus"] if OWN_CHECK in
                     (parts(run.report)["bonus"] or "") else []))
    if case.get("absent"):
        written = remove_files(case["absent"](ctx))
        check(not written, f"the table wrote {', '.join(written)}")
    got = check_report(case, run, ctx.sound)
    doc = check_json(run, got)
    if case.get("more"):
        case["more"](ctx, run, got, doc)


def sandbox_starts():
    bwrap = shutil.which("bwrap")
    if not bwrap:
        return "bwrap is not on PATH (Debian: apt-get install bubblewrap)"
    probe = subprocess.run(
        [bwrap, "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
         "--unshare-all", "--die-with-parent", "true"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if probe.returncode != 0:
        return "bubblewrap cannot start here: " + probe.stderr.strip()
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--grade", required=True, help="symtab-grade")
    parser.add_argument("--source", required=True, help="symtab's folder")
    parser.add_argument("--work", required=True, help="a folder to write in")
    parser.add_argument("--cxx", default=os.environ.get("CXX", "c++"),
                        help="the compiler for the tables' hosts")
    parser.add_argument("cases", nargs="*", help="run only these cases")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    grader = Grader(os.path.abspath(args.grade), os.path.abspath(args.source),
                    os.path.abspath(args.work), args.cxx)
    if not become_subreaper():
        print("cannot become a child subreaper: leftovers are found by name "
              "only")
    no_sandbox = sandbox_starts()
    if no_sandbox:
        print(f"SKIP every case that needs the sandbox: {no_sandbox}")
    # The secret the reading table looks for, in this script's /tmp, which
    # a sandbox's private /tmp must hide.
    with open(SECRET, "w") as f:
        f.write("the teacher's secret\n")
    ctx = Context(grader)
    failures = 0
    try:
        ctx.sound = grader.grade("sound", SOUND_RUN["flags"])
        try:
            got = check_report(SOUND_RUN, ctx.sound, None)
            check(score_of(ctx.sound.report) == 100, "the sound table scored "
                  f"{score_of(ctx.sound.report)}")
            check(OWN_CHECK not in ctx.sound.report,
                  "the grader's own check found fault with the sound table")
            expect_sound_json(ctx, ctx.sound, got,
                              check_json(ctx.sound, got))
            print("PASS sound (the run the others are compared with)")
        except Failure as e:
            print(f"FAIL sound: {e}")
            return 1
        for case in CASES:
            if args.cases and case["name"] not in args.cases:
                continue
            if case.get("sandbox") and no_sandbox:
                print(f"SKIP {case['name']}: no sandbox")
                continue
            if case.get("root_only") and os.geteuid() != 0:
                print(f"SKIP {case['name']}: runs as another user from root "
                      "only")
                continue
            try:
                run_case(ctx, case)
                print(f"PASS {case['name']}")
            except Failure as e:
                failures += 1
                print(f"FAIL {case['name']}: {str(e)[:4000]}")
            except (KeyError, IndexError, TypeError) as e:
                failures += 1
                print(f"FAIL {case['name']}: the JSON lacks {e!r}")
            sys.stdout.flush()
    finally:
        # Another run of the harness on this machine may have removed it.
        with contextlib.suppress(FileNotFoundError):
            os.remove(SECRET)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
