"""symtab-grade --out RESULTS DIR...: a class made of the test tables and of
submissions with hostile or colliding names, graded through the real
program. Every file written is checked, every gradebook column against each
JSON and each report, the summary's counts, that the teacher's terminal holds
no table's output while each submission's stderr.txt holds its own, that
memory errors and leaks count by default and not with --no-sanitize, and
that nothing appeared outside RESULTS and the cache.

    ClassGradeTest.py SYMTAB_GRADE SOURCE WORK
"""
import csv
import io
import json
import os
import re
import shutil
import urllib.parse

from graderharness import check, finish, grader, run_limited, tables, work


def grade(args, cwd=None):
    # The faulty tables include the sound one's files, shared for the build.
    share = ["--build-share", os.path.join(klass, "sound")]
    return run_limited([grader] + share + args, env, cwd or work)


shutil.rmtree(work, ignore_errors=True)
klass = os.path.join(work, "class")
os.makedirs(klass)
# The faulty tables include ../sound.
shutil.copytree(os.path.join(tables, "sound"), os.path.join(klass, "sound"))

# Tables of this test's own, each the sound table with one fault or hook.
MARK = "a line of the student's own on std::cerr"
OWN_TABLES = {
    # Memory never freed, and nothing else wrong.
    "leaks": "#define SYMTAB_FAULT_LEAKS\n",
    # A read of a freed node: passes by luck unless sanitized.
    "uses-freed": "#define SYMTAB_FAULT_USE_AFTER_FREE\n",
    # A bucket one past the array for one key: a write past its end.
    "past-the-end": "#define SYMTAB_FAULT_HASH_PAST_END\n",
    # Each table it builds says so on standard error.
    "talks": "#include <iostream>\n#define SYMTAB_HOOK_BUILD() std::cerr << \"%s\" << std::endl\n" % MARK,
    # 1 MiB of control bytes on standard output and error in each part.
    "floods": """#include <cstdio>
#include <string>
#define SYMTAB_HOOK_BUILD() flood()
inline void flood() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string bytes;
  for (int i = 0; i < (1 << 20); ++i) bytes += static_cast<char>(1 + i % 31);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}
""",
}


def own_table(name, header):
    path = os.path.join(klass, name)
    os.makedirs(path)
    with open(os.path.join(path, "SymbolTable.h"), "w") as f:
        f.write(header + '#include "../sound/SymbolTable.h"\n')
    with open(os.path.join(path, "SymbolTable.cpp"), "w") as f:
        f.write('#include "SymbolTable.h"\n#include "../sound/SymbolTable.cpp"\n')
    return path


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
    # Names whose files collided in a flat results folder.
    "hw": ("sound", 100, "built"),
    "hw.build": ("throws", 83, "built"),
    "hw-2": ("sound", 100, "built"),
    "gradebook.csv": ("sound", 100, "built"),
}
folders = [os.path.join(klass, "sound")]
for name, (table, score, build) in submissions.items():
    path = os.path.join(klass, name)
    shutil.copytree(os.path.join(tables, table), path)
    folders.append(path)
for name, header in OWN_TABLES.items():
    folders.append(own_table(name, header))
# Two folders of one base name, the second "hw" after a real "hw-2".
other = os.path.join(work, "other", "hw")
shutil.copytree(os.path.join(tables, "sound"), other)
folders.append(other)
# A folder given relatively whose name a spreadsheet reads as a formula.
formula = os.path.join(work, "=1+2")
shutil.copytree(os.path.join(tables, "sound"), formula)
folders.append("=1+2")

results = os.path.join(work, "results")
cache = os.path.join(work, "cache")
env = dict(os.environ, XDG_CACHE_HOME=cache)
before = sorted(os.listdir(work))
# No --sanitize: the class default sanitizes.
run = grade(["--out", results, "--jobs", "4", "--time-limit", "2"] + folders)
check(run.returncode == 0, f"status {run.returncode}: {run.stderr!r}")
check(sorted(os.listdir(work)) == sorted(before + ["results", "cache"]),
      f"files beside RESULTS: {sorted(os.listdir(work))}")
check(not any("pwned" in files for _, _, files in os.walk(work)),
      "a name was run")

# The teacher's terminal: the summary on standard output, and on standard
# error (no terminal, so no progress line) nothing of any table's.
terminal = run.stdout + run.stderr
for word in (b"AddressSanitizer", b"LeakSanitizer", MARK.encode(), b"\x01",
             b"does not build", b"Bucket #"):
    check(word not in terminal, f"the terminal holds {word!r}: {terminal[:300]!r}")
check(run.stderr == b"", f"standard error not a terminal, yet {run.stderr!r}")

# folder as given -> (its folder in RESULTS, score, build status)
expected = {os.path.join(klass, "sound"): ("sound", 100, "built")}
renamed = {"new\nline": "new_line", "-leading": "_leading", "x" * 250: "x" * 200,
           "gradebook.csv": "gradebook.csv-2"}
for name, (_, score, build) in submissions.items():
    expected[os.path.join(klass, name)] = (renamed.get(name, name), score, build)
own_scores = {"leaks": 100, "uses-freed": 64, "past-the-end": 83, "talks": 100,
              "floods": 0}
for name, score in own_scores.items():
    expected[os.path.join(klass, name)] = (name, score, "built")
expected[other] = ("hw-3", 100, "built")
expected["=1+2"] = ("_1+2", 100, "built")

written = sorted(os.listdir(results))
check(written == sorted(["gradebook.csv", "index.html"] +
                        [f for f, _, _ in expected.values()]),
      f"the results folder holds {written}")
for folder, _, build in expected.values():
    files = sorted(os.listdir(os.path.join(results, folder)))
    with open(os.path.join(results, folder, "results.json")) as document:
        has_case = any("case" in t.get("extra_data", {})
                       for t in json.load(document)["tests"])
    check(files == sorted(["build.txt", "report.txt", "results.json",
                           "stderr.txt"] + ["cases.txt"] * has_case),
          f"{folder} holds {files}")

def read_gradebook(path):
    """The gradebook's records, read as a spreadsheet would: UTF-8 after
    its byte-order mark."""
    with open(path, "rb") as f:
        data = f.read()
    check(data.startswith(b"\xef\xbb\xbf"), f"{path}: no byte-order mark")
    return list(csv.reader(io.StringIO(data.decode("utf-8-sig"), newline=""),
                           strict=True))


rows = read_gradebook(os.path.join(results, "gradebook.csv"))
header, rows = rows[0], rows[1:]
TESTS = [f"test {i}" for i in range(1, 15)]
check(header == ["name", "folder", "files", "score", "lenient score"] + TESTS +
      ["double links", "build", "endings", "findings", "case lengths",
       "memory errors",
       "leaks", "cpu seconds", "build sandboxed", "tests sandboxed",
       "tasks counted by", "build tasks counted by", "chains read",
       "placement checked"] +
      [t + " points" for t in TESTS], f"header {header}")
by_folder = {}
for row in rows:
    check(len(row) == len(header), f"a row of {len(row)} fields: {row[:2]}")
    by_folder[row[1]] = dict(zip(header, row))
# A folder's cell: its name as the grader shows a submission's words, on
# one line, then kept from reading as a formula.
shown = {f: f.replace("\r", "\\r").replace("\n", "\\n") for f in expected}
given = {("'" + shown[f] if f[0] in "=+-@" else shown[f]): f
         for f in expected}
check(sorted(by_folder) == sorted(given), f"rows for {sorted(by_folder)}")
# The class page links each row's report by its folder, whatever the name,
# in the gradebook's order.
with open(os.path.join(results, "index.html"), encoding="utf-8") as f:
    page_links = re.findall(r'<a href="([^"]*)/report\.txt">', f.read())
check([urllib.parse.unquote(link) + "/" for link in page_links] ==
      [row[2] for row in rows], f"the page links {page_links}")


def yes_no(value):
    return "" if value is None else ("yes" if value else "no")


docs = {}
rows_with_cases = []
for cell, folder in given.items():
    if cell not in by_folder:
        continue
    row = by_folder[cell]
    name, score, build = expected[folder]
    where = os.path.join(results, name)
    with open(os.path.join(where, "results.json")) as f:
        doc = json.load(f)
    docs[name] = doc
    with open(os.path.join(where, "report.txt"), "rb") as f:
        report = f.read().decode("utf-8", "replace")
    grading = doc["grading"]
    check(row["files"] == name + "/", f"{name}: files {row['files']!r}")
    check(doc["score"] == score, f"{name}: JSON score {doc['score']}, not {score}")
    check(int(row["score"]) == doc["score"], f"{name}: CSV score {row['score']}")
    # The folder's own name, without what told two of one name apart.
    own = {"hw-3": "hw", "gradebook.csv-2": "gradebook.csv"}.get(name, name)
    check(row["name"] == own, f"{name}: name {row['name']!r}")
    check(int(row["lenient score"]) == doc["extra_data"]["lenient_score"],
          f"{name}: lenient")
    check([row[t].split(":")[0] for t in TESTS] ==
          [t["status"] for t in doc["tests"][:14]],
          f"{name}: verdicts {[row[t] for t in TESTS]}")
    for t, test in zip(TESTS, doc["tests"]):
        ending = test.get("extra_data", {}).get("ending")
        check(build != "built" or not ending or row[t] == "failed: " + ending,
              f"{name}: {t} {row[t]!r}, not its ending {ending!r}")
    check([float(row[t + " points"]) for t in TESTS] ==
          [t["score"] for t in doc["tests"][:14]], f"{name}: test points")
    check([t["max_score"] for t in doc["tests"][:14]] == [6.43] * 14,
          f"{name}: test max_scores")
    check(int(row["double links"]) == doc["tests"][14]["score"],
          f"{name}: award {row['double links']}")
    check(row["build"] == build, f"{name}: build {row['build']}")
    check(int(row["findings"]) == doc["extra_data"]["findings"], f"{name}: findings")
    # Each failed test's smallest case, by its number, as its operations.
    lengths = ", ".join(f"#{i}: {len(t['extra_data']['case']['operations'])}"
                        for i, t in enumerate(doc["tests"][:14], 1)
                        if "case" in t.get("extra_data", {}))
    check(row["case lengths"] == lengths,
          f"{name}: case lengths {row['case lengths']!r}, not {lengths!r}")
    if lengths:
        rows_with_cases.append(name)
    check(int(row["memory errors"]) == grading["memory_errors"] and
          int(row["leaks"]) == grading["leaks"], f"{name}: sanitizers {grading}")
    check(abs(float(row["cpu seconds"]) - grading["cpu_seconds"]) < 0.006,
          f"{name}: cpu {row['cpu seconds']} against {grading}")
    check(row["build sandboxed"] == yes_no(grading["build_sandboxed"]) and
          row["tests sandboxed"] == yes_no(grading["tests_sandboxed"]),
          f"{name}: sandboxes {row['build sandboxed']} {row['tests sandboxed']}")
    check(row["tasks counted by"] == (grading["tasks_counted_by"] or ""),
          f"{name}: tasks counted by {row['tasks counted by']!r}, {grading}")
    check(row["build tasks counted by"] ==
          (grading.get("build_tasks_counted_by") or ""),
          f"{name}: build tasks counted by "
          f"{row['build tasks counted by']!r}, {grading}")
    check(row["chains read"] == grading.get("chains_read", "") and
          row["placement checked"] == grading.get("placement_checked", ""),
          f"{name}: chains read {row['chains read']!r}, {grading}")
    failed = [str(i + 1) for i, t in enumerate(doc["tests"][:14])
              if t["status"] == "failed"]
    if build == "built":
        parts = doc["tests"][:14]
        check(all("cpu_seconds" in t["extra_data"] for t in parts),
              f"{name}: a test without its CPU time")
        total = sum(t["extra_data"]["cpu_seconds"] for t in parts)
        check(grading["cpu_seconds"] >= total - 0.001,
              f"{name}: total CPU {grading['cpu_seconds']} below the tests' {total}")
        check(isinstance(grading["tests_sandboxed"], bool), f"{name}: {grading}")
        check(grading["tasks_counted_by"] in ("kernel", "launcher"),
              f"{name}: {grading}")
        check(f" **** Your preliminary score is {score} (Subject to review)"
              in report.split("\n"), f"{name}: report's score")
        check([e.split(":")[0] for e in row["endings"].split("; ") if e] == failed,
              f"{name}: endings {row['endings']!r}")
    else:
        check(row["endings"] == "did not build", f"{name}: endings {row['endings']!r}")
        check(report.startswith("symtab-grade: the table in ") and
              "the suite calls loadFactor as float loadFactor() const" in
              report.splitlines()[0], f"{name}: report {report[:200]!r}")
        check(doc["output"] == report, f"{name}: output is the build's")
        check(all(t["extra_data"]["ending"] == "did not build"
                  for t in doc["tests"]), f"{name}: endings")
        check(grading["tests_sandboxed"] is None and
              grading["tasks_counted_by"] is None, f"{name}: {grading}")

# The column is not empty throughout: the faulty tables' failed tests have
# their cases.
check(rows_with_cases, "no row has a case length")


def stderr_of(name):
    with open(os.path.join(results, name, "stderr.txt"), "rb") as f:
        return f.read()


def report_of(name):
    with open(os.path.join(results, name, "report.txt"), "rb") as f:
        return f.read().decode("utf-8", "replace")


with open(os.path.join(results, "with-main", "build.txt")) as f:
    check(f.readline() == "symtab-grade: not compiled, since it defines main: main.cpp\n",
          "with-main: the left-out line")
check(stderr_of("with-main").startswith(b"symtab-grade: not compiled, since it defines main"),
      "with-main: its build's messages are not in its stderr.txt")
check(stderr_of("misnamed-method").startswith(b"symtab-grade: the table in "),
      "misnamed-method: the build's failure is not in its stderr.txt")
# Each table's standard error in its own file, and in no other.
check(MARK.encode() in stderr_of("talks"), "talks: its line is not in its stderr.txt")
check(b"heap-use-after-free" in stderr_of("uses-freed"),
      "uses-freed: the sanitizer's report is not in its stderr.txt")
check(b"LeakSanitizer" in stderr_of("leaks"), "leaks: no leak report in its file")
check(stderr_of("sound") == b"", f"sound: stderr.txt {stderr_of('sound')[:200]!r}")
# A use-after-free is a memory error by default; a leak costs nothing, and
# the report's closing names it after the score line.
# A write one past the bucket array, found without --sanitize given: its
# test ends, and the line names the kind, the function and the file.
past = docs.get("past-the-end", {})
check(past.get("grading", {}).get("memory_errors") == 1, f"past-the-end: {past}")
check(re.search(r"\n   ended by signal SIGABRT \(Aborted\) in insertKeyVal\(\"foo2\", "
                r"2\)\n   ERROR: AddressSanitizer: heap-buffer-overflow in "
                r"SymbolTable::\w+ at SymbolTable\.cpp:\d+\n",
                report_of("past-the-end")),
      "past-the-end: the report lacks its ending and the sanitizer's line")
uses_freed = docs.get("uses-freed", {}).get("grading", {})
check(uses_freed.get("memory_errors") == 4, f"uses-freed: {uses_freed}")
leaks = docs.get("leaks", {}).get("grading", {})
check(leaks.get("leaks") == 15 and leaks.get("memory_errors") == 0,
      f"leaks: {leaks}")
lines = report_of("leaks").splitlines()
score_at = lines.index(" **** Your preliminary score is 100 (Subject to review)")
leak_line = ("   LeakSanitizer found memory never freed in tests 1, 2, 3, 4, 5, "
             "6, 7, 8, 9, 10, 11, 12, 13, 14 and the bonus report (leaks cost "
             "no points)")
check(leak_line in lines[score_at:], f"leaks: the closing {lines[score_at:][-3:]}")
check(not any("LeakSanitizer" in line for line in report_of("sound").splitlines()),
      "sound: a leak line")
# 1 MiB of control bytes in every part, 4 MiB once escaped: each part ends
# at the output bound, and the JSON is read.
floods = by_folder.get(os.path.join(klass, "floods"), {})
check(floods.get("score") == "0" and
      "wrote more than 1 MiB to standard output" in floods.get("endings", ""),
      f"floods: {floods.get('endings')}")

summary = run.stdout.decode()
names = expected.values()
built = sum(1 for _, _, b in names if b == "built")
check(summary.startswith(f"{len(expected)} submissions: {built} built, 1 did not build\n"),
      f"summary {summary!r}")
check("  90-100: %d\n" % sum(1 for _, s, _ in names if s >= 90) in summary,
      "summary's top band")
lines = summary.splitlines()
first = lines.index(f"failed tests, of {built} that built, most failed first:")
listed = []
for line in lines[first + 1:]:
    if not line.startswith("  "):
        break
    listed.append(line.split())
# uses-freed fails tests 9 to 12; null-deref 10 and 12; the two throws 14;
# past-the-end 5; floods every test.
check([(int(n), t) for n, _, t, *_ in listed] ==
      [(3, "#10"), (3, "#12"), (3, "#14"), (2, "#5"), (2, "#9"), (2, "#11")] +
      [(1, f"#{n}") for n in (1, 2, 3, 4, 6, 7, 8, 13)],
      f"failed tests {listed}")
# null-deref's null pointer is AddressSanitizer's too. Each count names
# what it counts, in the order given.
for line in ["did not build: misnamed-method (see each one's build.txt)",
             "memory errors in 3: null-deref, uses-freed, past-the-end",
             "leaks in 1: leaks",
             "  (the sanitizers' reports are in each one's stderr.txt)",
             "submissions with a test that did not finish, by how it ended:",
             "  ended by an exception: 2 (throws, hw.build)",
             "  wrote more than 1 MiB to standard output: 1 (floods)"]:
    check(line in lines, f"summary: no line {line!r} in {lines}")
# Only what happened is counted: every build here ran in the box or none
# did, and none of these lines says a build that never began was either.
check(not any("without a sandbox" in line and "misnamed" in line
              for line in lines), f"summary: {lines}")
slowest = lines.index(next(line for line in lines
                           if line.startswith("slowest, by the CPU time")))
check(len(lines[slowest + 1:slowest + 4]) == 3 and
      all("times the median" in line for line in lines[slowest + 1:slowest + 4]),
      f"slowest: {lines[slowest:]}")

# Graded again, from the cache: the same results, but for the CPU times.
again = grade(["--out", results, "--time-limit", "2"] + folders)
strip = [line for line in again.stdout.decode().splitlines()
         if not line.startswith("slowest") and "times the median" not in line]
first_run = [line for line in lines if not line.startswith("slowest") and
             "times the median" not in line]
check(again.returncode == 0 and strip == first_run,
      "a second run differs: " + "; ".join(
          f"{a!r} then {b!r}" for a, b in zip(first_run, strip) if a != b)
      + f" (status {again.returncode}, {len(first_run)} then {len(strip)} lines)")

# --no-sanitize: the same use-after-free passes unseen, no leak is counted,
# and --sandbox off shows in the gradebook and the summary.
plain = os.path.join(work, "plain")
off = grade(["--out", plain, "--no-sanitize", "--sandbox", "off",
             os.path.join(klass, "uses-freed"), os.path.join(klass, "leaks")])
check(off.returncode == 0, f"--no-sanitize: status {off.returncode} {off.stderr!r}")
plain_records = read_gradebook(os.path.join(plain, "gradebook.csv"))
plain_rows = {r["files"]: r for r in
              (dict(zip(plain_records[0], row)) for row in plain_records[1:])}
for name in ("uses-freed/", "leaks/"):
    r = plain_rows.get(name, {})
    check(r.get("memory errors") == "0" and r.get("leaks") == "0" and
          r.get("tests sandboxed") == "no", f"--no-sanitize {name}: {r}")
    with open(os.path.join(plain, name, "stderr.txt"), "rb") as f:
        check(b"Sanitizer" not in f.read(), f"--no-sanitize {name}: a sanitizer ran")
check("2 submissions were tested without a sandbox, with your rights: "
      "uses-freed, leaks" in off.stdout.decode().splitlines(),
      f"--sandbox off: {off.stdout!r}")
check(off.stderr == b"", f"--sandbox off: the terminal got {off.stderr!r}")
check(grade(["--out", plain, "--sanitize", "--no-sanitize",
             os.path.join(klass, "sound")]).returncode == 2,
      "--sanitize with --no-sanitize is taken")

# --leak-cost: each part that leaked costs its points, in the JSON, the
# gradebook and the report's leak line; the lenient score pays it too.
costly = os.path.join(work, "costly")
cost = grade(["--out", costly, "--leak-cost", "2", "--time-limit", "2",
              os.path.join(klass, "leaks")])
check(cost.returncode == 0, f"--leak-cost: status {cost.returncode} {cost.stderr!r}")
with open(os.path.join(costly, "leaks", "results.json")) as f:
    costly_doc = json.load(f)
costly_rows = read_gradebook(os.path.join(costly, "gradebook.csv"))
costly_row = dict(zip(costly_rows[0], costly_rows[1]))
check(costly_doc["score"] == 100 - 2 * 15 and costly_row["score"] == "70" and
      costly_row["lenient score"] == "70" and costly_row["leaks"] == "15",
      f"--leak-cost: {costly_doc['score']} {costly_row}")
with open(os.path.join(costly, "leaks", "report.txt")) as f:
    check(leak_line.replace("(leaks cost no points)",
                            "(2 points each: the score is 70)")
          in f.read().splitlines(), "--leak-cost: the report's leak line")
for value in ("-1", "101", "x", "1.5"):
    bad_cost = grade(["--out", costly, "--leak-cost", value, folders[0]])
    check(bad_cost.returncode == 2 and bad_cost.stderr.startswith(
        b"symtab-grade: --leak-cost takes a whole number of points from 0 to "
        b"100, not '" + value.encode() + b"'\n"),
          f"--leak-cost {value}: {bad_cost.returncode} {bad_cost.stderr[:120]!r}")

# A results folder that cannot be written: one line, status 1.
blocked = os.path.join(work, "blocked")
open(blocked, "w").close()
bad = grade(["--out", os.path.join(blocked, "results"), folders[0]])
check(bad.returncode == 1 and bad.stderr.count(b"\n") == 1 and
      bad.stderr.startswith(b"symtab-grade: cannot write the results folder "),
      f"blocked: {bad.returncode} {bad.stderr!r}")

finish()
