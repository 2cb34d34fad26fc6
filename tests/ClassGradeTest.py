"""symtab-grade --out RESULTS DIR...: a class made of the test tables and of
submissions with hostile names, graded through the real program. Every file
written is checked, the gradebook against each JSON and each report, the
summary's counts, and that nothing appeared outside RESULTS and the cache.

    ClassGradeTest.py SYMTAB_GRADE SOURCE WORK
"""
import csv
import json
import os
import shutil
import subprocess
import sys

grader, source, work = sys.argv[1:4]
tables = os.path.join(source, "tests", "tables")
failures = []


def check(holds, what):
    if not holds:
        failures.append(what)


shutil.rmtree(work, ignore_errors=True)
klass = os.path.join(work, "class")
os.makedirs(klass)
# The faulty tables include ../sound.
shutil.copytree(os.path.join(tables, "sound"), os.path.join(klass, "sound"))
submissions = {  # folder name -> (table, score, build status)
    "null-deref": ("null-deref", 77, "built"),
    "throws": ("throws", 83, "built"),
    "misnamed-method": ("misnamed-method", 0, "failed"),
    "with-helper": ("with-helper", 100, "built"),
    "with-main": ("with-main", 100, "built"),
    "my table": ("sound", 100, "built"),
    "q';touch pwned;'q": ("sound", 100, "built"),
    "m$(touch pwned)m `touch pwned`": ("sound", 100, "built"),
    "new\nline": ("sound", 100, "built"),
    "-leading": ("sound", 100, "built"),
    "x" * 250: ("sound", 100, "built"),
}
folders = [os.path.join(klass, "sound")]
expected = {"sound": (100, "built")}
for name, (table, score, build) in submissions.items():
    path = os.path.join(klass, name)
    if name != "sound":
        shutil.copytree(os.path.join(tables, table), path)
    folders.append(path)
# Two folders of one base name.
other = os.path.join(work, "other", "sound")
shutil.copytree(os.path.join(tables, "sound"), other)
folders.append(other)

results = os.path.join(work, "results")
cache = os.path.join(work, "cache")
env = dict(os.environ, XDG_CACHE_HOME=cache)
before = sorted(os.listdir(work))
run = subprocess.run([grader, "--out", results, "--jobs", "4", "--time-limit", "2",
                      "--build-share", os.path.join(klass, "sound")]
                     + folders, env=env, cwd=work, stdin=subprocess.DEVNULL,
                     capture_output=True)
check(run.returncode == 0, f"status {run.returncode}: {run.stderr!r}")
check(run.stderr == b"", f"standard error not a terminal, yet {run.stderr!r}")
check(sorted(os.listdir(work)) == sorted(before + ["results", "cache"]),
      f"files beside RESULTS: {sorted(os.listdir(work))}")
check(not any("pwned" in files for _, _, files in os.walk(work)),
      "a name was run")

names = {"sound": (100, "built"), "sound-2": (100, "built"),
         "new_line": (100, "built"), "_leading": (100, "built"),
         "x" * 200: (100, "built")}
for name, (_, score, build) in submissions.items():
    if name not in ("new\nline", "-leading", "x" * 250):
        names[name] = (score, build)
written = sorted(os.listdir(results))
check(written == sorted(["gradebook.csv"] + [n + s for n in names
                                              for s in (".txt", ".json", ".build.txt")]),
      f"the results folder holds {written}")

with open(os.path.join(results, "gradebook.csv"), newline="") as f:
    rows = list(csv.reader(f))
header, rows = rows[0], rows[1:]
check(header[:3] == ["name", "score", "strict score"] and len(header) == 21,
      f"header {header}")
check(sorted(r[0] for r in rows) == sorted(names), "one row per submission")
for row in rows:
    name = row[0]
    if name not in names:
        continue
    score, build = names[name]
    with open(os.path.join(results, name + ".json")) as f:
        doc = json.load(f)
    with open(os.path.join(results, name + ".txt"), "rb") as f:
        report = f.read().decode("utf-8", "replace")
    check(doc["score"] == score, f"{name}: JSON score {doc['score']}, not {score}")
    check(int(row[1]) == doc["score"], f"{name}: CSV score {row[1]}")
    check(int(row[2]) == doc["extra_data"]["strict_score"], f"{name}: strict")
    check([int(p) for p in row[3:18]] == [t["score"] for t in doc["tests"]],
          f"{name}: test points {row[3:18]}")
    check(row[18] == build, f"{name}: build {row[18]}")
    check(int(row[20]) == doc["extra_data"]["findings"], f"{name}: findings")
    failed = [str(i + 1) for i, t in enumerate(doc["tests"][:14])
              if t["status"] == "failed"]
    if build == "built":
        check(f" **** Your preliminary score is {score} (Subject to review)"
              in report.splitlines()[-20:], f"{name}: report's score")
        check([e.split(":")[0] for e in row[19].split("; ") if e] == failed,
              f"{name}: endings {row[19]!r}")
    else:
        check(row[19] == "did not build", f"{name}: endings {row[19]!r}")
        check(report.startswith("symtab: the table in ") and
              "the suite calls loadFactor as float loadFactor() const" in
              report.splitlines()[0], f"{name}: report {report[:200]!r}")
        check(doc["output"] == report, f"{name}: output is the build's")
        check(all(t["extra_data"]["ending"] == "did not build"
                  for t in doc["tests"]), f"{name}: endings")
with open(os.path.join(results, "with-main.build.txt")) as f:
    check(f.readline() == "symtab: not compiled, since it defines main: main.cpp\n",
          "with-main: the left-out line")

summary = run.stdout.decode()
built = sum(1 for s, b in names.values() if b == "built")
check(summary.startswith(f"{len(names)} submissions: {built} built, 1 did not build\n"),
      f"summary {summary!r}")
check("  90-100: %d\n" % sum(1 for s, _ in names.values() if s >= 90) in summary,
      "summary's top band")
lines = summary.splitlines()
first = lines.index(f"failed tests, of {built} that built, most failed first:")
counts = [int(line.split()[0]) for line in lines[first + 1:]]
# null-deref fails tests 10 and 12, throws test 14.
check([line.split()[2] for line in lines[first + 1:]] == ["#10", "#12", "#14"]
      and counts == [1, 1, 1], f"failed tests {lines[first + 1:]}")

# Graded again, from the cache: the same results.
again = subprocess.run([grader, "--out", results, "--time-limit", "2",
                        "--build-share", os.path.join(klass, "sound")] + folders,
                       env=env, cwd=work, stdin=subprocess.DEVNULL,
                       capture_output=True)
check(again.returncode == 0 and again.stdout == run.stdout, "a second run differs")

# A results folder that cannot be written: one line, status 1.
blocked = os.path.join(work, "blocked")
open(blocked, "w").close()
bad = subprocess.run([grader, "--out", os.path.join(blocked, "results"),
                      folders[0]], env=env, capture_output=True,
                     stdin=subprocess.DEVNULL)
check(bad.returncode == 1 and bad.stderr.count(b"\n") == 1 and
      bad.stderr.startswith(b"symtab-grade: cannot write the results folder "),
      f"blocked: {bad.returncode} {bad.stderr!r}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
