"""symtab-grade --out RESULTS DIR...: the gradebook read back by Python's csv
module, after its byte-order mark, for folder names a spreadsheet, a CSV
reader or another system's file names could take for something else, and in
the order of people's names; the limits given to class mode as each
submission's report shows them; a submission graded again after it stopped
building; a regrade that keeps the others' rows, one stopped midway, and
--fresh; the lenient score against a --lenient run; the progress line on a
terminal.

    ClassGradebookTest.py SYMTAB_GRADE SOURCE WORK
"""
import atexit
import csv
import io
import json
import os
import pty
import re
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.parse

from graderharness import (check, finish, grader, limited, run_limited,
                           tables, work)


def grade(args, cwd):
    return run_limited([grader] + args, env, cwd)


def gradebook_bytes(results):
    with open(os.path.join(results, "gradebook.csv"), "rb") as f:
        return f.read()


def gradebook(results):
    data = gradebook_bytes(results)
    check(data.startswith(b"\xef\xbb\xbf"), f"{results}: no byte-order mark")
    rows = list(csv.reader(io.StringIO(data.decode("utf-8-sig"), newline=""),
                           strict=True))
    header = rows[0]
    for row in rows[1:]:
        check(len(row) == len(header), f"a row of {len(row)} fields: {row[:2]}")
    return [dict(zip(header, row)) for row in rows[1:]]


def page_bytes(results):
    with open(os.path.join(results, "index.html"), "rb") as f:
        return f.read()


def page_rows(results):
    # The class page's rows, as the folders their reports' links name.
    links = re.findall(r'<a href="([^"]*)/report\.txt">',
                       page_bytes(results).decode("utf-8"))
    return [urllib.parse.unquote(link) + "/" for link in links]


def copy_table(table, folder):
    shutil.copytree(os.path.join(tables, table), folder)
    # The faulty tables include ../sound.
    sound = os.path.join(os.path.dirname(folder), "sound")
    if not os.path.exists(sound):
        shutil.copytree(os.path.join(tables, "sound"), sound)


shutil.rmtree(work, ignore_errors=True)
env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"))

# Names, as given relatively, and the folder each gets in RESULTS.
NAMES = {
    "a,b": "a,b",
    'say "hi", then go': 'say _hi_, then go',
    "=SUM(A1)": "_SUM(A1)",
    "+1": "_1",
    "@cmd": "_cmd",
    "-x": "_x",
    "two\nlines": "two_lines",
    "cr\rhere": "cr_here",
    "\u00e9" * 120: "\u00e9" * 100,
    "a" + "\u00e9" * 120: "a" + "\u00e9" * 99,
    "a" + "\u20ac" * 70: "a" + "\u20ac" * 66,
    "\U0001f600" * 60: "\U0001f600" * 50,
    "ab" + "\U0001f600" * 60: "ab" + "\U0001f600" * 49,
    # What some common file system refuses, and names distinct only where
    # case counts or where those characters are taken.
    'q"<x>|y?*': "q__x__y__",
    "c:d\\e": "c_d_e",
    "c_d_e": "c_d_e-2",
    "trailing.": "trailing_",
    "blank ": "blank_",
    "CON": "_CON",
    "nul.txt": "_nul.txt",
    "com1": "_com1",
    "Alice": "Alice",
    "alice": "alice-2",
}
names_dir = os.path.join(work, "names")
os.makedirs(names_dir)
for name in NAMES:
    shutil.copytree(os.path.join(tables, "sound"), os.path.join(names_dir, name))
results = os.path.join(work, "names-results")
run = grade(["--out", results, "--no-sanitize", "--jobs", "4", "--"] +
            list(NAMES), cwd=names_dir)
check(run.returncode == 0, f"names: status {run.returncode}: {run.stderr!r}")
rows = gradebook(results)
# A folder's cell: its name as the grader shows a submission's words, on
# one line, then kept from reading as a formula.
cells = {("'" if n[0] in "=+-@" else "") +
         n.replace("\r", "\\r").replace("\n", "\\n"): n for n in NAMES}
check(sorted(r["folder"] for r in rows) == sorted(cells),
      f"names: folders {[r['folder'] for r in rows]}")
for row in rows:
    name = cells.get(row["folder"])
    if name is None:
        continue
    files = NAMES[name]
    check(row["files"] == files + "/", f"{name!r}: files {row['files']!r}")
    own = files[:-2] if files.endswith("-2") else files
    check(row["name"] == own, f"{name!r}: name {row['name']!r}")
    check(len(files.encode()) <= 200, f"{name!r}: {len(files.encode())} bytes")
    check(os.path.isfile(os.path.join(results, files, "results.json")),
          f"{name!r}: no {files}/results.json")
    check(row["score"] == "100" and row["build"] == "built",
          f"{name!r}: {row['score']} {row['build']}")
for row in rows:
    for column, cell in row.items():
        check(not cell or cell[0] not in "=+-@",
              f"{row['folder']!r}: {column} reads as a formula: {cell!r}")

# People's names, in the collation's order: accents beside their letters,
# an apostrophe's name first, case no matter; a C-locale sort would put all
# but "Zoë" and "zed" after them.
people_dir = os.path.join(work, "people")
os.makedirs(people_dir)
PEOPLE = ["Zo\u00eb", "\u00c9mile", "Emma", "'Ois\u00edn", "\u00c1d\u00e1m",
          "adam", "zed", "Emil"]
for name in PEOPLE:
    shutil.copytree(os.path.join(tables, "sound"), os.path.join(people_dir, name))
people = os.path.join(work, "people-results")
run = grade(["--out", people, "--no-sanitize", "--jobs", "4", "--"] + PEOPLE,
            cwd=people_dir)
check(run.returncode == 0, f"people: status {run.returncode}: {run.stderr!r}")
check([r["name"] for r in gradebook(people)] ==
      ["'Ois\u00edn", "adam", "\u00c1d\u00e1m", "Emil", "\u00c9mile", "Emma",
       "zed", "Zo\u00eb"], f"people: {[r['name'] for r in gradebook(people)]}")

# A regrade into that full results folder: the one graded now replaced, the
# others' rows and folders kept as they were, and one line says so.
before = {r["files"]: r for r in gradebook(people)}
with open(os.path.join(people_dir, "Emma", "SymbolTable.cpp"), "a") as f:
    f.write("\nthis is no C++\n")
run = grade(["--out", people, "--no-sanitize", "Emma"], cwd=people_dir)
check(run.returncode == 0, f"regrade: status {run.returncode}: {run.stderr!r}")
check("kept the rows of 7 submissions graded before, in gradebook.csv\n"
      in run.stdout.decode(), f"regrade: {run.stdout.decode()[-300:]!r}")
after = {r["files"]: r for r in gradebook(people)}
check(sorted(after) == sorted(before), f"regrade: rows {sorted(after)}")
for files, row in after.items():
    if files == "Emma/":
        check(row["build"] == "failed" and row["score"] == "0",
              f"regrade: Emma {row['build']} {row['score']}")
    else:
        check(row == before[files], f"regrade: {files} changed: {row}")
        check(os.path.isfile(os.path.join(people, files, "results.json")),
              f"regrade: {files} lost its folder")
check([r["name"] for r in gradebook(people)][3:6] ==
      ["Emil", "\u00c9mile", "Emma"], "regrade: the rows out of order")
# The class page covers every row of the gradebook, the kept ones too,
# and counts each from its results.json.
check(page_rows(people) == [r["files"] for r in gradebook(people)],
      f"regrade: the page's rows {page_rows(people)}")
counts = re.search(r'<p id="counts">([^<]*)</p>', page_bytes(people).decode())
check(counts and counts[1] == "8 submissions: 7 built, 1 did not build",
      f"regrade: the page's counts {counts and counts[1]!r}")

# A regrade stopped midway, as Ctrl-C stops it (its table sleeps, and the
# grader's process group gets SIGINT while the table runs): the gradebook is
# the earlier one, byte for byte, no draft of a new one is left, and the
# grader ends by that signal.
copy_table("sleeps", os.path.join(people_dir, "Zed"))
whole = gradebook_bytes(people)
whole_page = page_bytes(people)
stopped = subprocess.Popen(
    [grader, "--out", people, "--no-sanitize", "--wall-limit", "30",
     "--build-share", os.path.join(people_dir, "sound"), "Zed", "adam"],
    env=env, cwd=people_dir, stdin=subprocess.DEVNULL,
    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=limited,
    start_new_session=True)
report_path = os.path.join(people, "Zed", "report.txt")
deadline = time.monotonic() + 60
while time.monotonic() < deadline and not (
        os.path.exists(report_path) and b"Test #" in open(report_path, "rb").read()):
    time.sleep(0.05)
os.killpg(stopped.pid, signal.SIGINT)
_, stop_errors = stopped.communicate(timeout=60)
check(stopped.returncode == -signal.SIGINT,
      f"stopped: status {stopped.returncode} {stop_errors!r}")
check(f"symtab-grade: stopped by a signal: the gradebook in {people} is left "
      "as it was\n".encode() in stop_errors, f"stopped: {stop_errors!r}")
check(gradebook_bytes(people) == whole, "stopped: the gradebook changed")
check(page_bytes(people) == whole_page, "stopped: the page changed")
check(not {".gradebook.csv.new", ".index.html.new"} & set(os.listdir(people)),
      f"stopped: {os.listdir(people)}")

# --fresh: a new gradebook of this run's rows alone.
run = grade(["--out", people, "--no-sanitize", "--fresh", "adam"],
            cwd=people_dir)
check(run.returncode == 0 and b"kept the rows" not in run.stdout,
      f"fresh: {run.returncode} {run.stdout[-200:]!r}")
check([r["files"] for r in gradebook(people)] == ["adam/"] and
      page_rows(people) == ["adam/"],
      f"fresh: {[r['files'] for r in gradebook(people)]} {page_rows(people)}")

# A gradebook that is not one of ours is never written over: one line, and
# status 1, before any grading.
foreign = os.path.join(work, "foreign-results")
os.makedirs(foreign)
with open(os.path.join(foreign, "gradebook.csv"), "w") as f:
    f.write('student,mark\r\n"unclosed,1\r\n')
run = grade(["--out", foreign, "--no-sanitize", "adam"], cwd=people_dir)
check(run.returncode == 1 and run.stderr ==
      f"symtab-grade: cannot read the gradebook in {foreign}: a quote out of "
      "place in record 2 (--fresh starts a new one)\n".encode() and
      os.listdir(foreign) == ["gradebook.csv"],
      f"foreign: {run.returncode} {run.stderr!r} {os.listdir(foreign)}")

# Only what happened is counted: a build refused before it began (no
# SymbolTable.cpp) was neither sandboxed nor not, beside one that ran
# without the box.
os.makedirs(os.path.join(people_dir, "no-cpp"))
shutil.copy(os.path.join(tables, "sound", "SymbolTable.h"),
            os.path.join(people_dir, "no-cpp"))
unboxed = os.path.join(work, "unboxed-results")
run = grade(["--out", unboxed, "--no-sanitize", "--sandbox", "off", "no-cpp",
             "adam"], cwd=people_dir)
check(run.returncode == 0, f"unboxed: {run.returncode} {run.stderr!r}")
check("1 submission was built without a sandbox, with your rights: adam"
      in run.stdout.decode().splitlines(), f"unboxed: {run.stdout!r}")
with open(os.path.join(unboxed, "no-cpp", "results.json")) as f:
    never = json.load(f)["grading"]
check(never["build_sandboxed"] is None, f"unboxed: no-cpp's JSON {never}")
unboxed_rows = {r["files"]: r for r in gradebook(unboxed)}
check(unboxed_rows["no-cpp/"]["build sandboxed"] == "" and
      unboxed_rows["adam/"]["build sandboxed"] == "no",
      f"unboxed: {unboxed_rows}")

# The lenient score is the one a --lenient run gives: the table that loses
# prev links scores less by default, as much under --lenient.
lenient_dir = os.path.join(work, "lenient")
os.makedirs(lenient_dir)
copy_table("loses-keys", os.path.join(lenient_dir, "loses-keys"))
by_rule = {}
for rule in ([], ["--lenient"]):
    out = os.path.join(work, "lenient-results" + "".join(rule))
    run = grade(["--out", out, "--no-sanitize", "--build-share",
                 os.path.join(lenient_dir, "sound"), *rule, "loses-keys"],
                cwd=lenient_dir)
    check(run.returncode == 0, f"lenient {rule}: {run.returncode} {run.stderr!r}")
    by_rule[tuple(rule)] = gradebook(out)[0]
strict_row, lenient_row = by_rule[()], by_rule[("--lenient",)]
check(int(strict_row["score"]) < int(lenient_row["score"]) and
      strict_row["lenient score"] == lenient_row["score"] ==
      lenient_row["lenient score"],
      f"lenient: {strict_row['score']} {strict_row['lenient score']} against "
      f"{lenient_row['score']}")
# A test the findings failed says so in its cell.
failed_cells = [strict_row[f"test {i}"] for i in range(1, 15)
                if strict_row[f"test {i}"] != "passed"]
check(failed_cells and
      failed_cells[0].startswith("failed: the grader's own check: "),
      f"lenient: failed tests {failed_cells!r}")

# On a terminal, the progress line: cleared to its end each time, and once
# three or fewer are left, naming those still running (a table that sleeps,
# here, graded beside four sound ones, two at a time).
progress_dir = os.path.join(work, "progress")
os.makedirs(progress_dir)
copy_table("sleeps", os.path.join(progress_dir, "sleeper"))
for n in range(1, 5):
    shutil.copytree(os.path.join(tables, "sound"),
                    os.path.join(progress_dir, f"s{n}"))
terminal, side = pty.openpty()
shown = subprocess.Popen(
    [grader, "--out", os.path.join(work, "progress-results"), "--no-sanitize",
     "--jobs", "2", "--wall-limit", "1", "--submission-limit", "3",
     "--build-share", os.path.join(progress_dir, "sound"),
     "sleeper", "s1", "s2", "s3", "s4"],
    env=env, cwd=progress_dir, stdin=subprocess.DEVNULL,
    stdout=subprocess.DEVNULL, stderr=side, preexec_fn=limited)
os.close(side)
seen = b""
while True:
    try:
        chunk = os.read(terminal, 4096)
    except OSError:  # the grader's end closed the terminal's other side
        break
    if not chunk:
        break
    seen += chunk
os.close(terminal)
check(shown.wait(timeout=120) == 0, f"progress: status {shown.returncode}")
updates = seen.decode("utf-8", "replace").replace("\r\n", "\n").split("\r")[1:]
named = []
for update in updates:
    match = re.fullmatch(r"graded (\d) of 5(?:; still running: (.*))?\x1b\[K\n?",
                         update)
    check(match is not None, f"progress: {update!r}")
    if match is None:
        continue
    left = 5 - int(match.group(1))
    if match.group(2) is not None:
        check(left <= 3, f"progress: names with {left} left: {update!r}")
        named += match.group(2).split(", ")
check("sleeper" in named, f"progress: sleeper never named in {updates}")
check(updates[-1:] == ["graded 5 of 5\x1b[K\n"], f"progress: ends {updates[-1:]}")

# Every limit reaches each submission's grader: each report shows the one
# it was given.
limits_dir = os.path.join(work, "limits")
os.makedirs(limits_dir)
for table in ("sleeps", "endless-loop", "forked-memory", "fills-tmp"):
    copy_table(table, os.path.join(limits_dir, table))
results = os.path.join(work, "limits-results")
run = grade(["--out", results, "--no-sanitize", "--jobs", "4",
             "--build-share", os.path.join(limits_dir, "sound"),
             "--time-limit=0.5", "--wall-limit", "1.5",
             "--submission-limit", "6", "--memory-limit", "128",
             "--disk-limit=16", "sleeps", "forked-memory",
             "fills-tmp"], cwd=limits_dir)
check(run.returncode == 0, f"limits: status {run.returncode}: {run.stderr!r}")
# The CPU limit apart, with a wall-clock limit far past it: on a loaded
# machine a loop may get a small share of a core, and the clock must not end
# it first.
loop_results = os.path.join(work, "limits-loop-results")
run = grade(["--out", loop_results, "--no-sanitize",
             "--build-share", os.path.join(limits_dir, "sound"),
             "--time-limit=0.5", "--wall-limit", "60", "endless-loop"],
            cwd=limits_dir)
check(run.returncode == 0, f"loop limit: status {run.returncode}: {run.stderr!r}")


def report(name):
    folder = loop_results if name == "endless-loop" else results
    with open(os.path.join(folder, name, "report.txt"), "rb") as f:
        return f.read().decode("utf-8", "replace").splitlines()


def expect(name, start):
    check(any(line.startswith(start) for line in report(name)),
          f"{name}: no line {start!r}")


expect("sleeps", "   ran out of time: stopped after 1.5 seconds by the clock")
expect("sleeps", "   ran out of time: the submission's 6 seconds by the clock "
                 "were spent")
expect("endless-loop", "   ran out of time: stopped after 0.5 seconds")
expect("forked-memory",
       "   ran out of memory: it needed more than the limit of 128 MB")
with open(os.path.join(results, "fills-tmp", "results.json")) as f:
    sandboxed = json.load(f)["grading"]["tests_sandboxed"]
if sandboxed:
    expect("fills-tmp", "wrote 16 MiB to /tmp")

# Graded again after its table stopped building: this run's JSON, not the
# last one's.
again_dir = os.path.join(work, "again")
os.makedirs(again_dir)
shutil.copytree(os.path.join(tables, "sound"), os.path.join(again_dir, "flip"))
results = os.path.join(work, "again-results")
first = grade(["--out", results, "--no-sanitize", "flip"], cwd=again_dir)
with open(os.path.join(again_dir, "flip", "SymbolTable.cpp"), "a") as f:
    f.write("\nthis is no C++\n")
second = grade(["--out", results, "--no-sanitize", "flip"], cwd=again_dir)
check(first.returncode == 0 and second.returncode == 0,
      f"again: {first.returncode} {second.returncode} {second.stderr!r}")
with open(os.path.join(results, "flip", "results.json")) as f:
    doc = json.load(f)
check(doc["score"] == 0 and doc["extra_data"]["build"] == "failed",
      f"again: the JSON {doc['score']} {doc['extra_data']}")
row = gradebook(results)[0]
check(row["build"] == "failed" and row["score"] == "0",
      f"again: the gradebook {row['build']} {row['score']}")

# A grader that cannot write its JSON (a folder is in its place) ends with
# status 1: the submission is not graded, the summary says why, the gradebook
# keeps its row, and the status is 1.
os.remove(os.path.join(results, "flip", "results.json"))
os.makedirs(os.path.join(results, "flip", "results.json"))
shutil.rmtree(os.path.join(again_dir, "flip"))
shutil.copytree(os.path.join(tables, "sound"), os.path.join(again_dir, "flip"))
third = grade(["--out", results, "--no-sanitize", "flip"], cwd=again_dir)
check(third.returncode == 1 and third.stderr ==
      b"symtab-grade: 1 submission was not graded (see the summary)\n",
      f"unwritable JSON: {third.returncode} {third.stderr!r}")
check(third.stdout.decode().endswith(
    "not graded:\n  flip: the grader ended with exit status 1 (see "
    "flip/stderr.txt)\n"), f"unwritable JSON: {third.stdout!r}")
row = gradebook(results)[0]
check(row["build"] == "built" and row["score"] == "" and
      row["endings"].startswith("not graded: the grader ended with exit "
                                "status 1"), f"unwritable JSON: {row}")

# Its stderr.txt cannot be written (a folder is in its place): not graded,
# and no file of an earlier run is left beside it to be taken for this one's.
shutil.rmtree(os.path.join(results, "flip"))
os.makedirs(os.path.join(results, "flip", "stderr.txt"))
for name in ("report.txt", "results.json", "build.txt"):
    with open(os.path.join(results, "flip", name), "w") as f:
        f.write("an earlier run's\n")
fourth = grade(["--out", results, "--no-sanitize", "flip"], cwd=again_dir)
check(fourth.returncode == 1 and f"  flip: cannot write {results}/flip/"
      "stderr.txt: Is a directory\n" in fourth.stdout.decode(),
      f"unwritable stderr.txt: {fourth.returncode} {fourth.stdout!r}")
left = sorted(os.listdir(os.path.join(results, "flip")))
check(left == ["build.txt", "stderr.txt"], f"unwritable stderr.txt: {left}")
with open(os.path.join(results, "flip", "build.txt")) as f:
    check(f.read() != "an earlier run's\n", "build.txt is an earlier run's")

# A results folder that is there but cannot be written into: one line, and
# status 1, before any submission is graded. As root every folder can be
# written, so the grader runs as nobody. Its home is a folder of its own
# outside the build tree, which may be closed to other users (a clone in a
# folder of mktemp's, say); the results folder is root's, inside it.
if os.geteuid() == 0:
    home = tempfile.mkdtemp(prefix="symtab-nobody-")
    atexit.register(shutil.rmtree, home, True)
    program = os.path.join(home, "symtab-grade")
    shutil.copy(grader, program)
    for path in (home, program):
        os.chown(path, 65534, 65534)
    os.chmod(home, 0o700)
    # A submission there, as the grader checks each before the results.
    flip = os.path.join(home, "flip")
    os.makedirs(flip)
    open(os.path.join(flip, "SymbolTable.h"), "w").close()
    for path in (flip, os.path.join(flip, "SymbolTable.h")):
        os.chown(path, 65534, 65534)
    closed = os.path.join(home, "closed")
    os.makedirs(closed, mode=0o755)
    os.chmod(closed, 0o755)

    def nobody():
        limited()
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    run = run_limited([program, "--out", closed, "flip"],
                      dict(env, HOME=home), home, nobody)
    check(run.returncode == 1 and run.stderr ==
          f"symtab-grade: cannot write the results folder {closed}: "
          "Permission denied\n".encode(),
          f"closed results: {run.returncode} {run.stderr!r}")
    check(os.listdir(closed) == [], f"closed results: {os.listdir(closed)}")

finish()
