"""The smallest failing cases after the report, on faulty tables whose
smallest case is known by construction: each table graded with
symtab-grade, its case no more than one operation longer than the known
smallest, and the case's C++ and console forms replayed natively on the
same table, where they must fail as the grader said. A sound table gets no
case and the report of --no-cases; the same table twice, the same case.
A table the suite passes, whose fault only the run beyond the suite finds:
that case, shrunk, and the same again on a second grading.

usage: ShrinkTest.py --grade PROGRAM --source TREE --work DIR --cxx CXX
"""
import argparse
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys

# A grading or a native run that takes longer than these is stuck.
GRADE_TIMEOUT_SECONDS = 300
NATIVE_TIMEOUT_SECONDS = 5

# table: under tests/tables; test: the first test with a case; smallest:
# the known smallest case's length, in one bucket; kind: a pattern of its "fails";
# native: how its C++ fails ("wrong": a line "// expected", with the
# pattern of that line; "signal"; "hang"); console: how the console run of
# its input differs from the sound table's ("listing", "signal", "hang"),
# or None where the console cannot show it (a prev, getSize).
CASES = {
    "head-drops-rest": dict(
        table="shrink-head-drops-rest", test=12, smallest=3,
        kind=r'the chain is empty, but "[a-z]+" was inserted',
        native=("wrong", r'getValue\("[a-z]+"\)  // expected \d+, got -1'),
        console="listing"),
    "middle-keeps-prev": dict(
        table="shrink-middle-keeps-prev", test=12, smallest=4,
        kind=r'but "[a-z]+"\.prev is a node outside the chain',
        native=("wrong", r'testLinks\(\)  // expected 1, got 0'),
        console=None),
    "update-counts": dict(
        table="shrink-update-counts", test=3, smallest=2,
        kind=r'the table holds 1 keys, but getSize\(\) is 2',
        native=("wrong", r'getSize\(\)  // expected 1, got 2'),
        console=None),
    "stuck-on-two": dict(
        table="shrink-stuck-on-two", test=12, smallest=3,
        kind=r'ran out of time: stopped after 1 seconds in ',
        native=("hang", None), console="hang"),
    "rehash-empty-bucket": dict(
        table="shrink-rehash-empty-bucket", test=14, smallest=2,
        kind=r'ended by signal SIGSEGV .* in rehashIntoNew\(\)',
        native=("signal", None), console=None),
}

CASE_START = "\nThe smallest failing case of test #"
BEYOND_START = "\nThe smallest failing case found beyond the suite"

# A fault that the suite's tests miss (it deletes only in tables of ten
# buckets): in three buckets or fewer, a chain of three that loses its
# middle loses its tail. Smallest: three inserts in one bucket and the
# middle's delete.
BEYOND = dict(
    table="beyond-small-middle", smallest=4,
    kind=r'the chain ends after "[a-z]+", but "[a-z]+" was inserted',
    native=("wrong", r'getValue\("[a-z]+"\)  // expected \d+, got -1'),
    console="listing")


def limited():
    """Bounds for a native run of a faulty table's code."""
    resource.setrlimit(resource.RLIMIT_CPU,
                       (NATIVE_TIMEOUT_SECONDS, NATIVE_TIMEOUT_SECONDS + 1))
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30,) * 2)
    resource.setrlimit(resource.RLIMIT_NPROC, (256,) * 2)


def grade(args, table, name, extra=()):
    tables = os.path.join(args.source, "tests", "tables")
    json_file = os.path.join(args.work, name + ".json")
    command = [args.grade, "--time-limit", "1", "--build-share",
               os.path.join(tables, "sound"), "--json", json_file, *extra,
               os.path.join(tables, table)]
    run = subprocess.run(command, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True,
                         timeout=GRADE_TIMEOUT_SECONDS, check=False)
    if run.returncode != 0:
        sys.exit(f"{name}: symtab-grade exited {run.returncode}: "
                 f"{run.stderr}")
    with open(json_file, encoding="utf-8") as document:
        return run.stdout, json.load(document)


def build(args, sources, includes, out):
    command = [args.cxx, "-std=c++17", "-O1", "-o", out, *sources]
    for include in includes:
        command += ["-I", include]
    subprocess.run(command, check=True, timeout=GRADE_TIMEOUT_SECONDS)


def run_native(program, given=""):
    """The program's output and how it ended: an exit status, a negative
    signal, or "hang"."""
    try:
        run = subprocess.run([program], input=given, capture_output=True,
                             text=True, timeout=NATIVE_TIMEOUT_SECONDS * 2,
                             preexec_fn=limited, check=False)
    except subprocess.TimeoutExpired:
        return "", "hang"
    if run.returncode == -signal.SIGXCPU:
        return run.stdout, "hang"
    return run.stdout, run.returncode


def console_input(block):
    """The console form of a case's block, a line each."""
    lines = block.split("\n")
    start = lines.index("   as console input (make run TABLE=DIR), a "
                        "command a line:") + 1
    given = []
    for line in lines[start:]:
        if line.startswith("   ("):
            continue
        if not line.startswith("      "):
            break
        given.append(line.strip())
    return "\n".join(given) + "\n"


def cpp_form(block):
    lines = block.split("\n")
    start = lines.index("   as C++ on your SymbolTable.h:") + 1
    return "\n".join(line[6:] for line in lines[start:]) + "\n"


def check_case(args, name, case, failures):
    report, document = grade(args, case["table"], name)
    entries = [t for t in document["tests"]
               if "case" in t.get("extra_data", {})]
    if not entries or not entries[0]["name"].startswith(
            f"Test #{case['test']} "):
        failures.append(f"{name}: first case not in test {case['test']}: "
                        f"{[t['name'] for t in entries]}")
        return None
    found = entries[0]["extra_data"]["case"]
    length = len(found["operations"])
    if not case["smallest"] <= length <= case["smallest"] + 1:
        failures.append(f"{name}: {length} operations, known smallest "
                        f"{case['smallest']}: {found}")
    if found["buckets"] != 1:
        failures.append(f"{name}: {found['buckets']} buckets, not 1")
    if not re.search(case["kind"], found["fails"]):
        failures.append(f"{name}: fails {found['fails']!r}")
    block = entries[0]["output"][entries[0]["output"].index(CASE_START):]
    case["block"] = block
    if CASE_START + str(case["test"]) not in report or block not in report:
        failures.append(f"{name}: the report lacks the JSON's block")
    check_native(args, name, case, block, failures)
    return found


def check_native(args, name, case, block, failures):
    folder = os.path.join(args.source, "tests", "tables", case["table"])
    work = os.path.join(args.work, name)
    os.makedirs(work, exist_ok=True)
    main = os.path.join(work, "case.cpp")
    with open(main, "w", encoding="utf-8") as source:
        source.write(cpp_form(block))
    program = os.path.join(work, "case")
    build(args, [main, os.path.join(folder, "SymbolTable.cpp")], [folder],
          program)
    output, ended = run_native(program)
    how, pattern = case["native"]
    if how == "wrong" and (ended != 1 or not re.search(pattern, output)):
        failures.append(f"{name}: its C++ ended {ended} with {output!r}")
    if how == "signal" and ended != -signal.SIGSEGV:
        failures.append(f"{name}: its C++ ended {ended}, no SIGSEGV")
    if how == "hang" and ended != "hang":
        failures.append(f"{name}: its C++ ended {ended}, it did not hang")
    if case["console"] is None:
        return
    consoles = {}
    for table in (folder, os.path.join(args.source, "tests", "tables",
                                       "sound")):
        program = os.path.join(work, "console-" + os.path.basename(table))
        console = os.path.join(args.source, "src", "console")
        build(args, [*(os.path.join(console, f) for f in sorted(
            os.listdir(console)) if f.endswith(".cpp")),
            os.path.join(table, "SymbolTable.cpp")], [table, console],
            program)
        consoles[table] = run_native(program, console_input(block))
    (faulty_out, faulty_end), (sound_out, sound_end) = consoles.values()
    if sound_end != 0:
        failures.append(f"{name}: the sound console ended {sound_end}")
    shows = {"listing": faulty_end == 0 and faulty_out != sound_out,
             "hang": faulty_end == "hang",
             "signal": faulty_end == -signal.SIGSEGV}[case["console"]]
    if not shows:
        failures.append(f"{name}: its console input ended {faulty_end} "
                        f"without the fault's {case['console']}")


def check_sound(args, failures):
    """No case, and the report and JSON of --no-cases."""
    report, document = grade(args, "sound", "sound")
    plain, plain_document = grade(args, "sound", "sound-no-cases",
                                  ["--no-cases"])
    if CASE_START in report or report != plain:
        failures.append("sound: its report has a case or changed")
    if any("case" in t.get("extra_data", {}) for t in document["tests"]) or \
            "beyond" in document["extra_data"]:
        failures.append("sound: its JSON has a case")
    if [t["output"] for t in document["tests"]] != [
            t["output"] for t in plain_document["tests"]]:
        failures.append("sound: its JSON's outputs changed")


def check_beyond(args, name, failures):
    """The suite passes the table, the run beyond it finds the fault, shrunk
    to its smallest; its block ends the report and the JSON's output, its
    data is the JSON's "beyond", its C++ and console forms fail natively."""
    report, document = grade(args, BEYOND["table"], name)
    if document["score"] != 100 or any(
            "case" in t.get("extra_data", {}) for t in document["tests"]):
        failures.append(f"{name}: the suite did not pass it: "
                        f"{document['score']}")
    beyond = document["extra_data"].get("beyond", [])
    if len(beyond) != 1:
        failures.append(f"{name}: beyond {beyond}")
        return None
    found = beyond[0]
    length = len(found["operations"])
    if not BEYOND["smallest"] <= length <= BEYOND["smallest"] + 1 or \
            found["buckets"] != 1 or not re.search(BEYOND["kind"],
                                                   found["fails"]):
        failures.append(f"{name}: its case {found}")
    if BEYOND_START not in report:
        failures.append(f"{name}: the report lacks the case found beyond")
        return found
    block = report[report.index(BEYOND_START):]
    if not document["output"].endswith(block):
        failures.append(f"{name}: the JSON's output lacks its block")
    check_native(args, name, BEYOND, block, failures)
    return found


def check_no_cases(args, failures):
    report, document = grade(args, "shrink-head-drops-rest", "no-cases",
                             ["--no-cases"])
    if CASE_START in report or any("case" in t.get("extra_data", {})
                                   for t in document["tests"]):
        failures.append("--no-cases: a case was shown")
    report, document = grade(args, BEYOND["table"], "no-cases-beyond",
                             ["--no-cases"])
    if BEYOND_START in report or "beyond" in document["extra_data"]:
        failures.append("--no-cases: a case beyond the suite was shown")


def check_class(args, block, failures):
    """A class's faulty submission gets its cases in cases.txt, the sound
    one none."""
    tables = os.path.join(args.source, "tests", "tables")
    results = os.path.join(args.work, "class")
    command = [args.grade, "--time-limit", "1", "--no-sanitize",
               "--build-share", os.path.join(tables, "sound"), "--out",
               results, "--jobs", "2",
               os.path.join(tables, "shrink-head-drops-rest"),
               os.path.join(tables, "sound")]
    run = subprocess.run(command, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True,
                         timeout=GRADE_TIMEOUT_SECONDS, check=False)
    if run.returncode != 0:
        failures.append(f"class: symtab-grade exited {run.returncode}")
        return
    cases = os.path.join(results, "shrink-head-drops-rest", "cases.txt")
    if not os.path.exists(cases):
        failures.append("class: no cases.txt")
    else:
        with open(cases, encoding="utf-8") as text:
            held = text.read()
            if not held.startswith(block[1:]):
                failures.append("class: cases.txt lacks the case's block")
            if BEYOND_START not in held:
                failures.append("class: cases.txt lacks the case found "
                                "beyond the suite")
    if os.path.exists(os.path.join(results, "sound", "cases.txt")):
        failures.append("class: the sound table has a cases.txt")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--grade", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--case", action="append")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    failures = []
    for name in args.case or CASES:
        found = check_case(args, name, CASES[name], failures)
        if name == "head-drops-rest" and found is not None:
            again = check_case(args, name + ".again", CASES[name], failures)
            if again != found:
                failures.append(f"{name}: a second grading found {again}")
    if not args.case:
        found = check_beyond(args, "beyond", failures)
        again = check_beyond(args, "beyond.again", failures)
        if found is None or again != found:
            failures.append(f"beyond: a second grading found {again}, "
                            f"not {found}")
        check_sound(args, failures)
        check_no_cases(args, failures)
        if "block" in CASES["head-drops-rest"]:
            check_class(args, CASES["head-drops-rest"]["block"], failures)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
