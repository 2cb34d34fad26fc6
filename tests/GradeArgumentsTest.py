"""symtab-grade's paths as a teacher or a student gives them, wrong ones
included: each path that names no submission is refused before anything is
graded, with its line and status 2, in single-table mode and in class mode;
a table one folder down is graded alike by both modes and by the
autograder bundle's run_autograder; a misspelt table file is named; and
every line the grader writes starts with its name.

    GradeArgumentsTest.py SYMTAB_GRADE SOURCE WORK
"""
import io
import json
import os
import re
import shutil
import tarfile
import zipfile

from graderharness import check, finish, grader, run_limited, source, tables, work

PREFIX = b"symtab-grade: "

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"))


def run(args):
    return run_limited([grader] + args, env, work)


def every_line_ours(what, stderr):
    for line in stderr.splitlines():
        check(line.startswith(PREFIX), f"{what}: a line not ours: {line!r}")


def table(path):
    shutil.copytree(os.path.join(tables, "sound"), os.path.join(work, path))


# What a teacher may give in place of a submission's folder.
table("good")
table("class/s01")
table("class/s02")
with zipfile.ZipFile(os.path.join(work, "hw.zip"), "w") as z:
    z.writestr("hw/SymbolTable.h", "")
with tarfile.open(os.path.join(work, "hw.tar.gz"), "w:gz") as t:
    t.add(os.path.join(work, "good"), arcname="hw")
with tarfile.open(os.path.join(work, "hw.tar"), "w") as t:
    t.add(os.path.join(work, "good"), arcname="hw")
with open(os.path.join(work, "notes.txt"), "w") as f:
    f.write("nothing\n")

BAD = [  # path -> the line that refuses it
    ("nope", "no such folder: nope"),
    ("good/nope/", "no such folder: good/nope/"),
    ("notes.txt/x", "no such folder: notes.txt/x"),
    ("hw.zip", "hw.zip is a zip archive: unpack it first"),
    ("hw.tar.gz",
     "hw.tar.gz is a gzip-compressed file (a .tar.gz?): unpack it first"),
    ("hw.tar", "hw.tar is a tar archive: unpack it first"),
    ("notes.txt", "notes.txt is a file, not a folder"),
    ("good/SymbolTable.cpp", "good/SymbolTable.cpp is a file, not a folder: "
     "give the folder that holds it"),
    ("/dev/null", "/dev/null is not a folder"),
    ("class", "class holds 2 folders that look like submissions: "
     "did you mean class/*/?"),
    ("class/", "class/ holds 2 folders that look like submissions: "
     "did you mean class/*/?"),
]
for path, line in BAD:
    said = PREFIX + line.encode() + b"\n"
    alone = run([path])
    check(alone.returncode == 2 and alone.stderr == said and
          alone.stdout == b"",
          f"{path} alone: status {alone.returncode}, {alone.stderr!r}")
    results = os.path.join(work, "results-" + re.sub(r"\W", "_", path))
    klass = run(["--out", results, "good", path])
    check(klass.returncode == 2 and klass.stderr == said and
          klass.stdout == b"" and not os.path.exists(results),
          f"{path} in a class: status {klass.returncode}, {klass.stderr!r}, "
          f"results made: {os.path.exists(results)}")

# Each bad one is named, in the order given, before any grading.
results = os.path.join(work, "results-many")
many = run(["--out", results, "nope", "good", "hw.zip"])
check(many.returncode == 2 and many.stderr ==
      PREFIX + b"no such folder: nope\n" + PREFIX +
      b"hw.zip is a zip archive: unpack it first\n" and
      not os.path.exists(results),
      f"two bad paths: status {many.returncode}, {many.stderr!r}")

# A table one folder down, beside the folders an unpacked zip or an editor
# also leaves, is graded as it would be at the top: the same score by every
# route.
table("upload/hw3")
os.makedirs(os.path.join(work, "upload", "__MACOSX", "hw3"))
open(os.path.join(work, "upload", "__MACOSX", "hw3", "._SymbolTable.h"),
     "w").close()
open(os.path.join(work, "upload", "__MACOSX", "._SymbolTable.h"), "w").close()
table("upload/.old")
os.makedirs(os.path.join(work, "upload", "empty"))
scores = {}
alone = run(["upload"])
found = re.search(rb"Your preliminary score is (\d+)", alone.stdout)
scores["single"] = int(found.group(1)) if found else None
every_line_ours("upload alone", alone.stderr)
results = os.path.join(work, "results-upload")
klass = run(["--out", results, "--no-sanitize", "upload"])
check(klass.returncode == 0, f"upload in a class: status {klass.returncode}")
every_line_ours("upload in a class", klass.stderr)
with open(os.path.join(results, "upload", "results.json")) as f:
    scores["class"] = json.load(f)["score"]
root = os.path.join(work, "autograder")
bundle = os.path.join(root, "source")
os.makedirs(os.path.join(bundle, "symtab", "build", "autograder"))
os.symlink(os.path.abspath(grader), os.path.join(
    bundle, "symtab", "build", "autograder", "symtab-grade"))
shutil.copy(os.path.join(source, "autograder", "run_autograder"), bundle)
with open(os.path.join(bundle, "settings.conf"), "w") as f:
    f.write("no_sanitize = yes\n")
shutil.copytree(os.path.join(work, "upload"), os.path.join(root, "submission"))
platform = run_limited([os.path.join(bundle, "run_autograder")],
                       dict(env, AUTOGRADER_ROOT=root), work)
check(platform.returncode == 0,
      f"run_autograder: status {platform.returncode}, {platform.stderr!r}")
with open(os.path.join(root, "results", "results.json")) as f:
    scores["run_autograder"] = json.load(f)["score"]
check(scores == {"single": 100, "class": 100, "run_autograder": 100},
      f"a table one folder down: {scores}")

# A table file missing beside a near name: each near one named, nothing
# else in the folder.
NEAR = [  # the folder's files -> the lines after "has no ..."
    (["SymbolTable.h", "SymbolTabel.cpp", "notes.txt"],
     ["SymbolTable.cpp", "SymbolTabel.cpp"]),
    (["SymbolTable.h", "symboltable.CC", "Makefile"],
     ["SymbolTable.cpp", "symboltable.CC"]),
    (["SymbolTable.hpp", "SymbolTable.cpp", "SymbolTable.o"],
     ["SymbolTable.h", "SymbolTable.hpp"]),
    (["symboltable.h", "SymbolTable.cpp"], ["SymbolTable.h", "symboltable.h"]),
    (["SymbolTable.h", "Table.cpp", "main.cpp"], ["SymbolTable.cpp"]),
]
for number, (files, lines) in enumerate(NEAR):
    folder = os.path.join(work, f"near{number}")
    os.makedirs(folder)
    for name in files:
        with open(os.path.join(folder, name), "w") as f:
            f.write("int x;\n")
    missing, *near = lines
    said = (f"symtab-grade: the table folder {folder} has no {missing}\n" +
            "".join(f"symtab-grade: the folder has {n}: is it {missing} "
                    "misnamed?\n" for n in near)).encode()
    built = run(["--sandbox", "off", folder])
    check(built.returncode == 1 and built.stderr.endswith(said),
          f"{files}: status {built.returncode}, {built.stderr!r}")
    every_line_ours(f"{files} alone", built.stderr)

finish()
