"""What the docs name is there: every flag they give symtab-grade or symtab
is in that program's --help, every flag of one of the tree's scripts is in
that script, every path of the tree they name exists, and every link (and
its #anchor) leads somewhere. A path that names what a build, an install or
a grading makes (build/default/symtab, RESULTS/NAME/report.txt) matches one
of MADE_PATHS instead.

    DocsNamesTest.py SOURCE SYMTAB SYMTAB_GRADE [DOC...]
    DocsNamesTest.py --catches SOURCE SYMTAB SYMTAB_GRADE

DOC defaults to SOURCE/README.md and SOURCE/docs/*.md. --catches checks
the check: it runs it on a copy of the docs with flags misspelt (on a
command line and alone), a path that is not there, and links that lead
nowhere, and fails unless each is named.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Flags that the docs name for programs other than symtab's two, by flag:
# the program, and for a script of the tree, its path (the flag must then be
# in it). A flag on a command line is its command's; these are the ones the
# docs name alone, in a span of their own.
OTHERS_FLAGS = {
    "--anywhere": "autograder/setup.sh",
    "--markdown": "tools/mutate.py",
    "--check": "tools/mutate.py",
    "--disable-userns": "bubblewrap",
    "--tmpfs": "bubblewrap",
    "--trace-children": "valgrind",
    "--no-print-directory": "make",
    "--preset": "cmake",
    "--workflow": "cmake",
    "--install": "cmake",
    "--prefix": "cmake",
}

# Commands whose flags are their own; a script of the tree is checked for
# each flag it is given.
OUR_PROGRAMS = {"symtab", "symtab-grade"}
TREE_SCRIPT = re.compile(r"^(?:\./)?((?:tools|bench|autograder|fuzz|web|tests|\.ci)/\S+)$")

# Paths of files that a build, an install or a grading makes, which the docs
# may name though the tree does not hold them: NAME is a submission's
# results folder, RESULTS or results/ a results folder, HASH a checksum,
# PREFIX or P an install's prefix, DIR a folder given, OLD/symtab an older
# build of symtab.
MADE_PATHS = [re.compile(p) for p in (
    r"build/",
    r"build/(default|asan|fuzz)(/.*)?",
    r"build/autograder\.zip",
    r"build/web(-table/HASH)?/site",
    r"build/table/HASH",
    r"(results|RESULTS)/(NAME/)?",
    r"(results|RESULTS|NAME)/(report\.txt|results\.json|build\.txt|stderr\.txt|cases\.txt)",
    r"(results|RESULTS)/NAME/(report\.txt|results\.json|build\.txt|stderr\.txt|cases\.txt)",
    r"(results|RESULTS)/(gradebook\.csv|index\.html)",
    r"results/results\.json",
    r"(PREFIX|P)/(bin|lib/symtab|share/symtab/host|share/man/man1)/?",
    r"bin/symtab(-grade)?",
    r"lib/symtab/",
    r"share/symtab/host/",
    r"share/symtab/web",
    r"lib/symtab/symtab-page-build",
    r"page/HASH/site",
    r"share/man/man1/(\*|symtab|symtab-grade)\.1",
    r"(submissions|class|DIR)/\*/\??",
    r"class/s0?7/?",
    r"hw3/",
    r"NAME/",
    r"(runs|hosts)/",
    r"OLD/symtab",
    r"symtab_[\w.*]*\.deb",
)]

FLAG = re.compile(r"(?<![\w-])--[a-z][a-z0-9_-]*")
SPAN = re.compile(r"`([^`\n]+(?:\n[^`\n]+)?)`")
LINK = re.compile(r"\]\(([^)\s]+)\)")


def slug(heading):
    """The anchor a Markdown heading gets: lower case, punctuation dropped,
    blanks made hyphens."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as f:
        return {slug(line.lstrip("#")) for line in f
                if re.match(r"#{1,6} ", line)}


def code_pieces(text):
    """Each line of a code block, and each inline span, which may run over a
    line's end, with the line it starts on."""
    fenced = False
    prose = []
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("```"):
            fenced = not fenced
            prose.append("")
        elif fenced or line.startswith("    "):
            yield number, line
            prose.append("")
        else:
            prose.append(line)
    joined = "\n".join(prose)
    for match in SPAN.finditer(joined):
        yield joined.count("\n", 0, match.start()) + 1, match.group(1).replace("\n", " ")


def commands(piece):
    """The piece cut into commands at shell separators and comments."""
    piece = piece.split(" # ")[0]
    return [c.strip() for c in re.split(r"\|\||&&|[|;]", piece) if c.strip()]


def program(word):
    return os.path.basename(word)


class Checker:
    def __init__(self, source, root, helps):
        self.source = source
        # Where the docs are: the tree, or a copy of its docs.
        self.root = root
        self.helps = helps
        self.tracked = tree_files(source)
        self.top = {p.split("/")[0] for p in self.tracked if p}
        self.problems = []
        # What was checked, so that a reading that finds nothing fails.
        self.checked = {"flag": 0, "path": 0, "link": 0}

    def say(self, doc, number, what):
        self.problems.append(f"{os.path.relpath(doc, self.root)}:{number}: {what}")

    def check_flag(self, doc, number, flag, owner):
        self.checked["flag"] += 1
        if owner in OUR_PROGRAMS:
            if not re.search(re.escape(flag) + r"(?![\w-])", self.helps[owner]):
                self.say(doc, number, f"{flag} is not in {owner} --help")
        elif owner in self.tracked:
            with open(os.path.join(self.source, owner), encoding="utf-8") as f:
                if flag not in f.read():
                    self.say(doc, number, f"{flag} is not in {owner}")

    def check_command(self, doc, number, command):
        words = command.split()
        first = words[0] if words else ""
        script = TREE_SCRIPT.match(first)
        if program(first) in OUR_PROGRAMS:
            owner = program(first)
        elif script:
            owner = script.group(1)
        elif first == "make":
            # A make command's ARGS are the grader's flags; the rest are make's.
            args = re.search(r"ARGS=(['\"])(.*?)\1", command)
            for flag in FLAG.findall(args.group(2) if args else ""):
                self.check_flag(doc, number, flag, "symtab-grade")
            return
        elif first.startswith("--") or not re.match(r"^[\w./~-]+$", first):
            # A flag alone, or words that are no command: the grader's,
            # unless named as another program's.
            for flag in FLAG.findall(command):
                self.check_flag(doc, number, flag,
                                OTHERS_FLAGS.get(flag, "symtab-grade"))
            return
        else:
            return  # a command of the system's: its flags are its own
        for flag in FLAG.findall(command):
            self.check_flag(doc, number, flag, owner)

    def check_path(self, doc, number, word):
        word = word.lstrip("(['\"").rstrip(")],;:.'\"")
        word = re.sub(r"^(?:[A-Z_]+=|--[\w-]+=)", "", word)
        if "/" not in word or "://" in word or re.match(r"^[/~$]", word):
            return  # no path, or one outside the tree
        if re.search(r"[<>=()]|\.\.\.|^\.\./|:\d", word) or not re.match(
                r"^[\w./*{},?-]+$", word):
            return  # a table's output, a signature, an expression
        path = word[2:] if word.startswith("./") else word
        self.checked["path"] += 1
        if any(p.fullmatch(path) for p in MADE_PATHS):
            return
        if path.split("/")[0] not in self.top:
            self.say(doc, number, f"{word} is no path of the tree nor one of "
                     "the made paths of tests/DocsNamesTest.py")
            return
        for expanded in braces(path):
            if not glob.glob(os.path.join(self.source, expanded)):
                self.say(doc, number, f"{word} is not in the tree")
                return

    def check_link(self, doc, number, target):
        if re.match(r"^[a-z]+:", target):
            return
        self.checked["link"] += 1
        path, _, anchor = target.partition("#")
        full = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
        if not os.path.exists(full):
            # A copy of the docs links to the rest of the tree.
            full = os.path.join(self.source, os.path.relpath(full, self.root))
        if not os.path.exists(full):
            self.say(doc, number, f"the link {target} leads to no file")
        elif anchor and full.endswith(".md") and anchor not in anchors(full):
            self.say(doc, number, f"the link {target} leads to no heading")

    def check(self, doc):
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        for number, piece in code_pieces(text):
            for command in commands(piece):
                self.check_command(doc, number, command)
            for word in piece.split():
                self.check_path(doc, number, word)
        for number, line in enumerate(text.split("\n"), 1):
            for target in LINK.findall(line):
                self.check_link(doc, number, target)


def tree_files(source):
    """The tree's files: git's list, or, out of a clone, what is on disk
    but the build."""
    listed = subprocess.run(["git", "-C", source, "ls-files"],
                            capture_output=True, text=True)
    if listed.returncode == 0 and listed.stdout:
        return set(listed.stdout.split("\n")) - {""}
    files = set()
    for folder, subfolders, names in os.walk(source):
        subfolders[:] = [s for s in subfolders if s not in ("build", ".git")]
        files.update(os.path.relpath(os.path.join(folder, n), source)
                     for n in names)
    return files


def braces(path):
    match = re.search(r"\{([^{}]*)\}", path)
    if not match:
        return [path]
    return [e for part in match.group(1).split(",")
            for e in braces(path[:match.start()] + part + path[match.end():])]


def helps(symtab, grade):
    return {name: subprocess.run([binary, "--help"], capture_output=True,
                                 text=True, check=True).stdout
            for name, binary in (("symtab", symtab), ("symtab-grade", grade))}


def docs_of(source):
    return [os.path.join(source, "README.md")] + sorted(
        glob.glob(os.path.join(source, "docs", "*.md")))


def check_docs(source, symtab, grade, docs, root=None):
    checker = Checker(source, root or source, helps(symtab, grade))
    for doc in docs:
        checker.check(doc)
    for kind, count in checker.checked.items():
        if count == 0:
            checker.problems.append(f"the docs name no {kind}: the reading is wrong")
    return checker.problems


# The faults put into a copy, each a replacement in one guide, and the
# problem the check must then name.
FAULTS = [
    ("docs/teacher.md", "--time-limit 5", "--time-limt 5",
     "--time-limt is not in symtab-grade --help"),
    ("docs/teacher.md", "`--leak-cost POINTS`", "`--leak-costs POINTS`",
     "--leak-costs is not in symtab-grade --help"),
    ("docs/developing.md", "tests/golden/", "tests/goldne/",
     "tests/goldne/"),
    ("README.md", "docs/student.md)", "docs/students.md)",
     "the link docs/students.md leads to no file"),
    ("docs/student.md", "(#grade-it)", "(#grade-them)",
     "the link #grade-them leads to no heading"),
]


def catches(source, symtab, grade):
    failed = False
    with tempfile.TemporaryDirectory() as copy:
        os.makedirs(os.path.join(copy, "docs"))
        for doc in docs_of(source):
            shutil.copy(doc, os.path.join(copy, os.path.relpath(doc, source)))
        for name, old, new, _ in FAULTS:
            path = os.path.join(copy, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            if old not in text:
                print(f"{name} no longer holds {old!r} to change")
                failed = True
            with open(path, "w", encoding="utf-8") as f:
                f.write(text.replace(old, new, 1))
        problems = check_docs(source, symtab, grade, docs_of(copy), copy)
        for name, _, _, expected in FAULTS:
            if not any(p.startswith(name + ":") and expected in p for p in problems):
                print(f"the check did not name {expected!r} in {name}; it said:")
                print("\n".join(problems) or "nothing")
                failed = True
    return 1 if failed else 0


def main(argv):
    if argv[:1] == ["--catches"]:
        return catches(*argv[1:4])
    source, symtab, grade = argv[:3]
    docs = argv[3:] or docs_of(source)
    # Docs given by name are a copy of the tree's when a README.md is among
    # them: its folder stands for the tree's top.
    readmes = [d for d in docs if os.path.basename(d) == "README.md"]
    root = os.path.dirname(os.path.abspath(readmes[0])) if readmes else source
    problems = check_docs(source, symtab, grade, docs, root)
    if problems:
        print("\n".join(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
