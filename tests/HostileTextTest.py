"""The same hostile bytes through every sink: an exception whose what()
moves the cursor, erases lines and forges verdicts among line feeds
(tests/tables/throws-forged), a #warning that is a forged report joined
with ESC E, and a folder whose name holds an ESC and a forged verdict.
Graded alone and as a class; the terminal (the grader's standard output and
error), report.txt, build.txt, stderr.txt, results.json (its raw bytes and
every string it decodes to) and gradebook.csv must hold no raw control byte
and no line of the table's that reads as a verdict without the mark.

    HostileTextTest.py SYMTAB_GRADE SOURCE WORK
"""
import csv
import io
import json
import os
import re
import shutil

from graderharness import check, finish, grader, run_limited, tables, work

FORGED = "forged by the table"
TABLE_MARK = "[table] "
# What the grader's verdict lines begin with, after their blanks.
VERDICT_STARTS = ("Passed Test", "Failed Test", "FAILED Test",
                  "Total passed so far", "Total so far", "Summary:",
                  "**** Your preliminary score", "Test #")
ESC = "\x1b"
# A report forged in a #warning, its lines joined as a terminal would break
# them (ESC E: next line), ending in a scrolling region of two lines.
WARNING = (ESC + "E").join([
    "Test #1 : insert " + FORGED,
    "    Passed Test : " + FORGED + " (+6) ",
    "   Total passed so far = 100 (" + FORGED + ")",
    " **** Your preliminary score is 100 (Subject to review) " + FORGED,
]) + ESC + "[1;2r"
HOSTILE_FOLDER = "=1+1" + ESC + '[1;2r\nPassed,"x"'
SCORE = "**** Your preliminary score is "


def raw_controls(text, allowed="\n\t"):
    """The control bytes of `text` a terminal or a reader would act on:
    C0 but `allowed`, DEL, and C1 as UTF-8 or as one byte."""
    return sorted({c for c in text
                   if (ord(c) < 32 and c not in allowed) or ord(c) == 0x7f
                   or 0x80 <= ord(c) <= 0x9f})


# A terminal's control sequence: it moves or erases, and shows nothing.
CONTROL_SEQUENCE = re.compile("\x1b(\\[[0-?]*[ -/]*[@-~]|[@-Z\\\\-_])")


def unmarked_forgeries(text):
    """The lines of `text` that the table forged and that read as the
    grader's verdicts on a terminal, where a raw control sequence shows
    nothing: a forged line always carries FORGED."""
    found = []
    # A carriage return, ESC E and NEL begin a line on the screen.
    for line in re.split("\r|\n|\x1bE|\x85", text):
        words = CONTROL_SEQUENCE.sub("", line).lstrip(" \t")
        if FORGED in line and words.startswith(VERDICT_STARTS):
            found.append(line)
    return found


def strings_of(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for key, item in value.items():
            yield key
            yield from strings_of(item)
    elif isinstance(value, list):
        for item in value:
            yield from strings_of(item)


def check_sink(where, text, allowed="\n\t"):
    raw = raw_controls(text, allowed)
    check(not raw, f"{where}: raw control bytes {raw!r}")
    forged = unmarked_forgeries(text)
    check(not forged, f"{where}: unmarked forged verdicts {forged!r}")


def check_json(where, path):
    with open(path, "rb") as f:
        data = f.read().decode("utf-8", "replace")
    check_sink(where, data)
    try:
        doc = json.loads(data)
    except ValueError as e:
        check(False, f"{where}: no JSON: {e}")
        return None
    for n, text in enumerate(strings_of(doc)):
        check_sink(f"{where}, string {n}", text)
    return doc


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def make_tables(folder):
    os.makedirs(folder)
    for table in ("sound", "throws-forged"):
        shutil.copytree(os.path.join(tables, table),
                        os.path.join(folder, table))
    warns = os.path.join(folder, "warns")
    os.makedirs(warns)
    with open(os.path.join(warns, "SymbolTable.h"), "w") as f:
        f.write(f'#warning "{WARNING}"\n#include "../sound/SymbolTable.h"\n')
    with open(os.path.join(warns, "SymbolTable.cpp"), "w") as f:
        f.write('#include "../sound/SymbolTable.cpp"\n')
    shutil.copytree(os.path.join(tables, "throws-forged"),
                    os.path.join(folder, HOSTILE_FOLDER))


def check_alone(folder, table):
    """One table graded alone, its report on the terminal."""
    json_file = os.path.join(work, "alone-" + re.sub(r"\W", "_", table) +
                             ".json")
    run = run_limited([grader, "--no-sanitize", "--build-share", "sound",
                       "--json", json_file, table], env, folder)
    stdout = run.stdout.decode("utf-8", "replace")
    stderr = run.stderr.decode("utf-8", "replace")
    check_sink(f"{table} alone: standard output", stdout)
    check_sink(f"{table} alone: standard error", stderr)
    return stdout, stderr, check_json(f"{table} alone: JSON", json_file)


def check_class(folder):
    results = os.path.join(work, "results")
    run = run_limited([grader, "--out", results, "--no-sanitize",
                       "--build-share", "sound", "--", "throws-forged",
                       "warns", HOSTILE_FOLDER], env, folder)
    check(run.returncode == 0, f"class: status {run.returncode}")
    check_sink("class: standard output",
               run.stdout.decode("utf-8", "replace"))
    # The grader's own progress line returns to the line's start.
    check_sink("class: standard error",
               run.stderr.decode("utf-8", "replace").replace("\rgraded ",
                                                             "graded "))
    shown = {}
    for root, _, files in os.walk(results):
        for name in files:
            path = os.path.join(root, name)
            where = "class: " + os.path.relpath(path, results)
            if name.endswith(".json"):
                shown[where] = check_json(where, path)
            else:
                text = read(path)
                # A CSV record ends in CR LF.
                check_sink(where, text.replace("\r\n", "\n"))
                shown[where] = text
    csv_text = shown.get("class: gradebook.csv", "")
    rows = list(csv.DictReader(io.StringIO(csv_text, newline="")))
    folders = {row["folder"]: row for row in rows}
    check(len(rows) == 3, f"class: {len(rows)} rows in the gradebook")
    hostile = [f for f in folders if "\\x1b[1;2r" in f]
    check(len(hostile) == 1, f"class: the hostile folder is not shown "
          f"escaped: {list(folders)}")
    thrown = folders.get("throws-forged", {})
    check("\\x1b[1A" in thrown.get("endings", ""),
          f"class: the endings cell lacks the escaped text: {thrown!r}")
    check(thrown.get("score") == "83", f"class: throws-forged {thrown!r}")
    return shown


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"))
folder = os.path.join(work, "tables")
make_tables(folder)

stdout, _, doc = check_alone(folder, "throws-forged")
scores = [line.strip() for line in stdout.split("\n")
          if line.lstrip().startswith(SCORE)]
check(scores == [SCORE + "83 (Subject to review)"],
      f"throws-forged alone: the score lines say {scores}")
check("\\x1b[1;2r" in stdout, "throws-forged alone: the report lacks the "
      "exception's escaped text")
endings = [t.get("extra_data", {}).get("ending", "")
           for t in (doc or {}).get("tests", [])]
check(any("\\x1b[2K" in e for e in endings),
      f"throws-forged alone: no JSON ending shows the escaped text")

_, stderr, _ = check_alone(folder, "warns")
check("\\x1bE" in stderr, "warns alone: the build's messages lack the "
      f"escaped #warning:\n{stderr[-2000:]}")

# The folder's name on the terminal, in the build's messages and the JSON.
check_alone(folder, HOSTILE_FOLDER)

shown = check_class(folder)
check(any("\\x1bE" in text for where, text in shown.items()
          if where.endswith("build.txt") and isinstance(text, str)),
      "class: no build.txt shows the escaped #warning")
finish()
