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
# What the build says when the layout reader finds no single answer.
BUILD_UNREAD = "symtab: the grader cannot read this table's chains: "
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
    # Named otherwise in the header by a macro: read by its types all the
    # same.
    "renamed-fields": dict(table="chain-renamed-fields", score=100,
                           award=True),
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


# Layouts of the sound tables (tests/tables/sound and head-insertion) other
# than the interface's: edits of their files, each (file suffix, pattern,
# replacement). A case's "layout" grades a copy of its table beside copies of
# the sound tables so edited.
DECLARED_HASH = r"int hashFunction\(std::string key, int bucketCount\) const;"
DEFINED_HASH = (r"int SymbolTable::hashFunction\(std::string key, "
                r"int bucketCount\) const \{")
NEW_ARRAY = r"hashTable\(new Node\*\[static_cast<std::size_t>\(maxBuckets\)\]\(\)\)"
LAYOUTS = {
    "table": [("", r"\bhashTable\b", "table")],
    "buckets-count": [("", r"\bhashTable\b", "buckets"),
                      ("", r"\bmaxBuckets\b", "count")],
    "private-one-argument": [
        (".h", DECLARED_HASH,
         " private:\n  int hashFunction(std::string key) const;\n public:"),
        (".cpp", DEFINED_HASH,
         "int SymbolTable::hashFunction(std::string key) const {\n"
         "  const int bucketCount = maxBuckets;"),
        (".cpp", r"hashFunction\(key, maxBuckets\)", "hashFunction(key)")],
    "private-static": [
        (".h", DECLARED_HASH, " private:\n  static int hashFunction("
         "std::string key, int bucketCount);\n public:"),
        (".cpp", DEFINED_HASH, "int SymbolTable::hashFunction(std::string "
         "key, int bucketCount) {")],
    "vector": [
        (".h", r"#include <string>", "#include <string>\n#include <vector>"),
        (".h", r"Node\*\* hashTable;", "std::vector<Node*> hashTable;"),
        (".cpp", NEW_ARRAY,
         "hashTable(static_cast<std::size_t>(maxBuckets), nullptr)"),
        (".cpp", r"delete\[\] hashTable;", "")],
    "overloaded-hash": [
        (".h", DECLARED_HASH, "int hashFunction(std::string key, "
         "int bucketCount) const;\n  int hashFunction(std::string key) const "
         "{ return hashFunction(key, maxBuckets); }")],
    "two-arrays": [
        (".h", r"Node\*\* hashTable;",
         "Node** hashTable;\n  Node** spare = nullptr;")],
    "map": [
        (".h", r"#include <string>", "#include <map>\n#include <string>"),
        (".h", r"Node\*\* hashTable;", "mutable std::map<int, Node*> hashTable;"),
        (".cpp", NEW_ARRAY, "hashTable()"),
        (".cpp", r"delete\[\] hashTable;", "")],
}
# What the build says of a layout it cannot read.
LAYOUT_UNREAD = {
    "two-arrays": "SymbolTable has more than one array of Node pointers",
    "map": "SymbolTable keeps its buckets in a map, not an array",
}


def add_layout_cases():
    """Each layout on both sound tables, and the faulty tables of the
    cases above under the most renamed layout: the same findings, endings
    and score as with the interface's names, or, where the layout cannot be
    read, the line that says why and a score from the answers alone."""
    for layout in LAYOUTS:
        for table in ("sound", "head-insertion"):
            case = dict(table=table, layout=layout, score=100, award=True)
            if layout in LAYOUT_UNREAD:
                # The award is not given on the table's own testLinks alone,
                # but under --lenient.
                why = LAYOUT_UNREAD[layout]
                case.update(
                    said_once=UNREADABLE, build_says=BUILD_UNREAD + why,
                    score=90, award=False, chains_read="no: " + why,
                    placement_checked="no: its chains are not read",
                    after_banner=f"symtab-grade: chains not read: {why}; "
                    "graded by the answers alone, and the double-link award "
                    "needs the chains read")
                CASES[f"{table}.{layout}-lenient"] = dict(
                    case, flags=["--lenient"], lenient=True, score=100,
                    award=True, after_banner=f"symtab-grade: chains not "
                    f"read: {why}; graded by the answers alone")
            CASES[f"{table}.{layout}"] = case
    overloaded = ("hashFunction is overloaded, so which one to ask is not "
                  "known")
    for table in ("sound", "head-insertion"):
        CASES[f"{table}.overloaded-hash"].update(
            placement_checked="no: " + overloaded,
            after_banner="symtab-grade: placement not checked: " + overloaded)
    for name in ("drops-chain", "prev-never-set", "prev-two-back", "cycle",
                 "wrong-bucket", "negative-hash", "count-off",
                 "listing-values", "stuck-find"):
        CASES[f"{name}.buckets-count"] = dict(CASES[name],
                                              layout="buckets-count")
    # A class's submission says on its own stderr.txt what it cannot see.
    CASES["sound.map-class"] = {
        key: value for key, value in CASES["sound.map"].items()
        if key not in ("said_once", "build_says")}
    CASES["sound.map-class"]["as_class"] = True
    CASES["wrong-bucket.private-one-argument"] = dict(
        CASES["wrong-bucket"], layout="private-one-argument")
    CASES["wrong-bucket.private-static"] = dict(CASES["wrong-bucket"],
                                                layout="private-static")
    CASES["prev-two-back.vector"] = dict(CASES["prev-two-back"],
                                         layout="vector")


add_layout_cases()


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
    if "layout" in case:
        return layout_copy(args, case)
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


def layout_copy(args, case):
    """A copy of the case's table beside copies of the sound tables with
    the case's layout."""
    tables = os.path.join(args.source, "tests", "tables")
    parent = os.path.join(args.work, "layout")
    shutil.rmtree(parent, ignore_errors=True)
    os.makedirs(parent)
    for sound in ("sound", "head-insertion"):
        shutil.copytree(os.path.join(tables, sound),
                        os.path.join(parent, sound))
        for suffix in (".h", ".cpp"):
            path = os.path.join(parent, sound, "SymbolTable" + suffix)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for only, pattern, replacement in LAYOUTS[case["layout"]]:
                if only in ("", suffix):
                    text, count = re.subn(pattern, replacement, text)
                    check(count > 0 or only == "",
                          f"{pattern} is not in {sound}/SymbolTable{suffix}")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    copy = os.path.join(parent, case["table"])
    if not os.path.exists(copy):
        shutil.copytree(os.path.join(tables, case["table"]), copy)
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
              os.path.join(os.path.dirname(folder), "sound"),
              os.path.join(os.path.dirname(folder), "head-insertion")]
    shares = [share for share in shares if os.path.isdir(share)]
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
    summary = report if case.get("as_class") else ""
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
        return report, errors, json.load(f), summary


def check_case(name, case, report, errors, doc, summary):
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
    banner = report.split("\n")[3] if report.count("\n") > 3 else ""
    if "after_banner" in case:
        check(banner == case["after_banner"],
              f"the line after the banner is '{banner}'")
    else:
        check(not banner.startswith("symtab-grade: "),
              f"the line after the banner is '{banner}'")
    check(doc["grading"]["chains_read"] == case.get("chains_read", "yes"),
          f"the JSON's chains_read is {doc['grading']['chains_read']!r}")
    check(doc["grading"]["placement_checked"] ==
          case.get("placement_checked", "yes"),
          "the JSON's placement_checked is "
          f"{doc['grading']['placement_checked']!r}")
    if case.get("as_class") and "chains_read" in case:
        line = ("graded by their answers alone, their chains not read: "
                f"{case['table']}/")
        check(line in summary.split("\n"),
              f"the summary does not name the table:\n{summary}")
    if "build_says" in case:
        check(errors.split("\n").count(case["build_says"]) == 1,
              f"the build does not say '{case['build_says']}':\n"
              f"{errors[-2000:]}")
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
        report, errors, doc, summary = grade(args, args.case, case)
        check_case(args.case, case, report, errors, doc, summary)
    except Failure as e:
        print(f"FAIL {args.case}: {e}")
        return 1
    print(f"PASS {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
