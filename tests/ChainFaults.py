"""The grader's own walk of the chains, on the faulty tables of tests/tables:
each case grades one folder with symtab-grade, as a teacher would, and
checks the finding line or ending that the fault must produce, in its test,
and what the verdict makes of it (the test failed, the award withheld, the
score), in the report and in the JSON.

usage: ChainFaults.py --grade PROGRAM --source TREE --work DIR --case NAME
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys

OWN_CHECK = "   the grader's own check: "
AWARD_PASSED = "    Passed Test : double-linked list passed (+10) "
AWARD_COST = "   the award: "
SCORE_LINE = re.compile(
    r"\n \*\*\*\* Your preliminary score is (-?\d+) \(Subject to review\)\n")
UNREADABLE = ("symtab-grade: the grader cannot read this table's chains "
              "(SymbolTable's hashTable and maxBuckets, or Node's key, value, "
              "next and prev, are named or typed otherwise), so it is graded "
              "by its answers alone")
TOTAL_LINE = re.compile(r"   Total passed so far = [^\n]*\n")
# A grading that takes longer than this is stuck, not slow.
GRADE_TIMEOUT_SECONDS = 600

# The link the first delete of a chain's head leaves in chain-*-leaves-prev.
LEFT_PREV = ('bucket 7: "celery" heads the chain, but "celery".prev is a '
             'node outside the chain, not empty')

# table: the folder under tests/tables; flags: added to --time-limit 1 and
# --json; findings: test -> a finding line it must have (without the
# prefix), or a list of them; endings: test -> its ending line; notes: test -> the pattern of
# the line after its ending; award: whether the double-link award stands;
# award_cost: the line after the award on what the findings cost it;
# lenient: findings cost nothing, so every test passes but those that end.
CASES = {
    "head-insertion": dict(table="head-insertion", score=100, award=True),
    # Keys lost with sound links left: the test pays, the award stands.
    "drops-chain": dict(
        table="chain-drops-chain", award=True, score=87,
        award_cost="kept, no link finding",
        findings={12: 'bucket 7: the chain is empty, but "celery" and '
                      '"month" were inserted and not deleted'}),
    "prev-never-set": dict(
        table="loses-keys", award=False, score=83,
        award_cost='withheld: bucket 0: "foo".next is "bar", but "bar".prev '
                   'is empty, not "foo"',
        findings={2: 'bucket 0: "foo".next is "bar", but "bar".prev is '
                     'empty, not "foo"'}),
    "prev-never-set-lenient": dict(
        table="loses-keys", flags=["--lenient"], lenient=True, award=True,
        score=100,
        findings={2: 'bucket 0: "foo".next is "bar", but "bar".prev is '
                     'empty, not "foo"'}),
    "prev-never-set-strict": dict(
        table="loses-keys", flags=["--strict"], award=False, score=83,
        award_cost='withheld: bucket 0: "foo".next is "bar", but "bar".prev '
                   'is empty, not "foo"',
        findings={2: 'bucket 0: "foo".next is "bar", but "bar".prev is '
                     'empty, not "foo"'}),
    # A class, and the autograder bundle, which grades as a class of one.
    "prev-never-set-class": dict(
        table="loses-keys", as_class=True, award=False, score=83,
        award_cost='withheld: bucket 0: "foo".next is "bar", but "bar".prev '
                   'is empty, not "foo"',
        findings={2: 'bucket 0: "foo".next is "bar", but "bar".prev is '
                     'empty, not "foo"'}),
    "prev-never-set-class-lenient": dict(
        table="loses-keys", as_class=True, flags=["--lenient"], lenient=True,
        award=True, score=100,
        findings={2: 'bucket 0: "foo".next is "bar", but "bar".prev is '
                     'empty, not "foo"'}),
    # Keys unlinked soundly, and deleteKey returns false: each test with a
    # delete pays for the answer, and the award stands on the sound links.
    "delete-says-false": dict(
        table="chain-delete-says-false", award=True, score=74,
        award_cost="kept, no link finding",
        findings={n: '"foo" was inserted and not deleted, but '
                     'deleteKey("foo") returned false' for n in (9, 10, 11)}),
    "prev-two-back": dict(
        table="chain-prev-two-back", award=False, score=83,
        award_cost='withheld: bucket 7: "celery".next is "month", but '
                   '"month".prev is "books", not "celery"',
        findings={13: 'bucket 0: "two".next is "one", but "one".prev is '
                      '"three", not "two"'}),
    "cycle": dict(
        table="chain-cycle", award=False, score=90,
        findings={2: 'bucket 0: "foo".next is "bar", which comes before it: '
                     'the chain never ends'}),
    # A key in another bucket than its hash's is an answer of the table's
    # (where it looks the key up), not a link: it costs the test.
    "wrong-bucket": dict(
        table="chain-wrong-bucket", award=True, score=29,
        award_cost="kept, no link finding",
        findings={1: 'bucket 4 holds "foo", but hashFunction("foo", 10) is '
                     '3'}),
    # A negative hash is a wrong bucket like any other, and no bucket to walk.
    "negative-hash": dict(
        table="chain-negative-hash", award=True, score=42,
        findings={1: ['hashFunction("foo", 10) is -1, outside the table\'s '
                      '10 buckets',
                      'bucket 0 holds "foo", but hashFunction("foo", 10) is '
                      '-1']}),
    # With no hashFunction to ask, no key's bucket is judged.
    "private-hash": dict(table="chain-private-hash", score=100, award=True),
    "count-off": dict(
        table="chain-count-off", award=True, score=74,
        findings={3: "the chains hold 1 key, but getSize() is 2"}),
    "listing-values": dict(
        table="chain-listing-values", award=True, score=93,
        findings={12: 'the listing shows "sweet:41" in bucket 1; the chain '
                      'holds "sweet:40"'}),
    "renamed-fields": dict(table="chain-renamed-fields", score=100,
                           award=True, said_once=UNREADABLE),
    "stuck-find": dict(
        table="chain-stuck-find", award=False,
        endings={2: '   ran out of time: stopped after 1 seconds in '
                    'insertKeyVal("bar", 2)'}),
    # The folder's name holds blanks and an accent; the sanitizer's line
    # names the table's function and file alone.
    "sanitizer-folder-name": dict(
        table="memory-errors", copy_as="hw 11 \u00e9", flags=["--sanitize"],
        award=False, score=64,
        endings={n: '   ended by signal SIGABRT (Aborted) in deleteKey("foo")'
                 for n in (9, 10, 11)},
        notes={9: re.compile(r"   ERROR: AddressSanitizer: heap-use-after-"
                             r"free in SymbolTable::deleteKey at "
                             r"SymbolTable\.cpp:\d+")}),
    # A delete leaves the next node's prev at the node it freed, and a later
    # delete writes through it: the sanitizer ends test 12 there, and the
    # finding made at the first delete stays, in the report and the JSON.
    # Without a hashFunction to ask, every chain is walked after each
    # change, so the link is still found before the crash.
    **{name: dict(
        table=table, flags=["--sanitize"], award=False, score=83,
        award_cost=f"withheld: {LEFT_PREV}", findings={12: LEFT_PREV},
        endings={12: '   ended by signal SIGABRT (Aborted) in '
                     'deleteKey("weight")'},
        notes={12: re.compile(r"   ERROR: AddressSanitizer: heap-use-after-"
                              r"free in SymbolTable::deleteKey at "
                              r"SymbolTable\.cpp:\d+")})
       for name, table in (
           ("sanitizer-delete-leaves-prev", "chain-delete-leaves-prev"),
           ("sanitizer-private-leaves-prev", "chain-private-leaves-prev"))},
}


class Failure(Exception):
    pass


def check(holds, message):
    if not holds:
        raise Failure(message)


def part(text, begin, end):
    start = text.find(begin)
    if start < 0:
        return None
    stop = text.find(end, start + len(begin))
    return text[start:stop if stop >= 0 else len(text)]


def parts(report):
    found = {}
    for n in range(1, 15):
        end = f"\nTest #{n + 1} " if n < 14 else "\n\nSummary: "
        found[n] = part(report, f"\nTest #{n} ", end)
        if found[n] is not None:
            found[n] = TOTAL_LINE.sub("", found[n])
    score = SCORE_LINE.search(report)
    found["bonus"] = (part(report[score.end():], "", "Enter 1 and return")
                      if score else None)
    return found


def folder_of(args, case):
    """The folder to grade: the table's own, or a copy under the name the
    case gives it, beside a copy of the sound table it includes."""
    folder = os.path.join(args.source, "tests", "tables", case["table"])
    if "copy_as" not in case:
        return folder
    parent = os.path.join(args.work, "copies")
    shutil.rmtree(parent, ignore_errors=True)
    os.makedirs(parent)
    shutil.copytree(os.path.join(args.source, "tests", "tables", "sound"),
                    os.path.join(parent, "sound"))
    copy = os.path.join(parent, case["copy_as"])
    shutil.copytree(folder, copy)
    return copy


def grade(args, name, case):
    os.makedirs(args.work, exist_ok=True)
    json_file = os.path.join(args.work, f"{name}.json")
    if os.path.exists(json_file):
        os.remove(json_file)
    results = os.path.join(args.work, "results")
    shutil.rmtree(results, ignore_errors=True)
    folder = folder_of(args, case)
    # The faulty tables include the sound ones' files, which a build sees
    # only when they are shared with it.
    tables = os.path.join(args.source, "tests", "tables")
    shares = [os.path.join(tables, "sound"),
              os.path.join(tables, "head-insertion"),
              os.path.join(os.path.dirname(folder), "sound")]
    command = [args.grade, "--time-limit", "1", *case.get("flags", [])]
    for share in dict.fromkeys(shares):
        command += ["--build-share", share]
    if case.get("as_class"):
        command += ["--out", results, "--jobs", "1"]
    else:
        command += ["--json", json_file]
    command += ["--", folder]
    with open(os.path.join(args.source, "tests", "golden", "grade.in"),
              "rb") as answers:
        run = subprocess.run(command, stdin=answers, capture_output=True,
                             timeout=GRADE_TIMEOUT_SECONDS)
    report = run.stdout.decode("utf-8", "replace")
    errors = run.stderr.decode("utf-8", "replace")
    if case.get("as_class"):
        name = os.path.basename(folder)
        with open(os.path.join(results, name, "report.txt"),
                  encoding="utf-8") as f:
            report = f.read()
        json_file = os.path.join(results, name, "results.json")
    with open(os.path.join(args.work, f"{name}.out"), "w",
              encoding="utf-8") as f:
        f.write(report)
    check(run.returncode == 0,
          f"exit status {run.returncode}; standard error:\n{errors[-3000:]}")
    with open(json_file, encoding="utf-8") as f:
        return report, errors, json.load(f)


def check_case(name, case, report, errors, doc):
    got = parts(report)
    findings = case.get("findings", {})
    endings = case.get("endings", {})
    for n in range(1, 15):
        text = got[n]
        check(text is not None, f"test {n} is missing:\n{report[-3000:]}")
        lines = text.rstrip("\n").split("\n")
        own = [line for line in lines if line.startswith(OWN_CHECK)]
        listed = doc["tests"][n - 1].get("extra_data", {}).get("findings", [])
        check(len(own) == min(len(listed), 3),
              f"test {n} shows {len(own)} findings of {len(listed)}:\n{text}")
        wanted = findings.get(n, [])
        for finding in [wanted] if isinstance(wanted, str) else wanted:
            check(finding in listed,
                  f"test {n} lacks the finding '{finding}':\n{text}")
            shown = [line[len(OWN_CHECK):] for line in own]
            check(any(line == finding or
                      line.startswith(finding + " (and ")
                      for line in shown) or finding in listed[3:],
                  f"test {n} does not show '{finding}':\n{text}")
        if n in endings:
            check(endings[n] in lines, f"test {n} does not end with "
                  f"'{endings[n]}':\n{text}")
            if n in case.get("notes", {}):
                after = lines[lines.index(endings[n]) + 1]
                check(case["notes"][n].fullmatch(after),
                      f"test {n}'s note is '{after}'")
        # A finding about the links costs the award, not its test.
        extra = doc["tests"][n - 1].get("extra_data", {})
        answers = len(listed) - extra.get("link_findings", 0)
        passed = text.endswith("  Passed Test \n")
        should_pass = n not in endings and (case.get("lenient") or
                                            answers == 0)
        if "endings" not in case or n in endings:
            check(passed == should_pass,
                  f"test {n} {'passed' if passed else 'failed'}:\n{text}")
        if answers > 0 and not case.get("lenient"):
            check(not passed, f"test {n} passed with findings:\n{text}")
    if not findings and "copy_as" not in case and not endings:
        check(OWN_CHECK not in report,
              "the grader's own check found fault with a sound table:\n" +
              "\n".join(l for l in report.split("\n") if OWN_CHECK in l))
        check(doc["extra_data"]["findings"] == 0,
              f"the JSON counts {doc['extra_data']['findings']} findings")
    # What the findings cost the award, in the line after it: only where
    # they count, so a report without them stays the suite's own.
    cost = [line for line in report.split("\n")
            if line.startswith(AWARD_COST)]
    counted = doc["extra_data"]["findings"] > 0 and not case.get("lenient")
    check(len(cost) == (1 if counted else 0),
          f"the report has {len(cost)} lines on the award's cost")
    if "award_cost" in case:
        check(cost == [AWARD_COST + case["award_cost"]],
              f"the award's cost is {cost}, not '{case['award_cost']}'")
    if "award" in case:
        check((AWARD_PASSED in report) == case["award"],
              f"the award is {'' if case['award'] else 'not '}withheld")
        check(doc["tests"][14]["status"] ==
              ("passed" if case["award"] else "failed"),
              "the JSON's award is not the report's")
    score = SCORE_LINE.search(report)
    check(score is not None, "the report has no score")
    check(doc["score"] == int(score.group(1)),
          f"the JSON's score {doc['score']} is not the report's")
    if "score" in case:
        check(int(score.group(1)) == case["score"],
              f"the score is {score.group(1)}, not {case['score']}")
    if "said_once" in case:
        said = errors.split("\n").count(case["said_once"])
        check(said == 1, f"standard error says {said} times that the chains "
              f"cannot be read:\n{errors[-2000:]}")
    else:
        check(UNREADABLE not in errors,
              "the grader could not read the chains of a table of the "
              "interface")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--grade", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    args = parser.parse_args()
    case = CASES[args.case]
    try:
        report, errors, doc = grade(args, args.case, case)
        check_case(args.case, case, report, errors, doc)
    except Failure as e:
        print(f"FAIL {args.case}: {e}")
        return 1
    print(f"PASS {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
