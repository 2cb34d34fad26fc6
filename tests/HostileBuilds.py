"""Grades hostile builds through the real symtab-grade, as a teacher grades a
class (--out RESULTS DIR...) or one folder: submissions whose sources reach
for files outside their folder (a teacher's file by .incbin or #include,
/etc/shadow, a classmate's folder by link, by include or by __has_include),
include a FIFO or /dev/zero, keep the compiler busy, or poison the host
cache; and the grader stopped by SIGTERM during a build. Each case checks
that no secret appears in any output, that the gradebook is written, that
no process and no scratch folder is left, and what the build said.

    python3 tests/HostileBuilds.py --grade build/default/symtab-grade \\
        --source . --work build/default/tests/hostile-builds [CASE-NAME...]

The cases that need the box are skipped, with a line saying so, where
bubblewrap cannot start. As root, the secret and classmate cases run again
as an unprivileged user.
"""

import argparse
import csv
import ctypes
import io
import json
import os
import pwd
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# A guard against a grader that never ends, not a measure of its speed.
HANG_GUARD_SECONDS = 240
# The grader's own address space, and so at most each compiler's: a /dev/zero
# that a regression let through ends here, not with the machine's memory.
GRADER_ADDRESS_SPACE = 6 << 30
# Small limits, so the endless builds end soon.
LIMITS = ["--build-time-limit", "4", "--build-wall-limit", "60",
          "--build-memory-limit", "512"]
SECRET_TEXT = "SECRET-GRADES-7f3a9c"
OTHER_MARK = "CLASSMATE-CODE-51b2"
POISON_MARK = "POISONED-HOST-c4d1"
SLOW_TEMPLATE = """
#include <utility>
template <std::size_t... I>
constexpr std::size_t sum(std::index_sequence<I...>) { return (I + ... + 0); }
static_assert(sum(std::make_index_sequence<200000>()) > 0);
"""


class Failure(Exception):
    pass


def check(holds, message):
    if not holds:
        raise Failure(message)


def become_subreaper():
    PR_SET_CHILD_SUBREAPER = 36
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


def descendants(root):
    """(pid, name) of every process whose parent chain leads to `root`."""
    by_parent = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        by_parent.setdefault(parent, []).append((int(entry), name))
    found, todo = [], [root]
    while todo:
        for proc in by_parent.get(todo.pop(), []):
            found.append(proc)
            todo.append(proc[0])
    return found


def reap_zombies():
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                return
        except ChildProcessError:
            return


def already_dying(pid):
    """Whether `pid` is ending already: a SIGKILL is pending for it, or it
    is in its exit (PF_EXITING), as a compiler the grader killed may still
    be while it gives back a large address space on a loaded machine."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        with open(f"/proc/{pid}/status") as f:
            status = f.read()
    except OSError:
        return True
    flags = int(stat[stat.rindex(")") + 2:].split()[6])
    pending = 0
    for line in status.splitlines():
        if line.startswith(("SigPnd:", "ShdPnd:")):
            pending |= int(line.split()[1], 16)
    PF_EXITING = 0x4
    SIGKILL_BIT = 1 << (signal.SIGKILL - 1)
    return bool(flags & PF_EXITING or pending & SIGKILL_BIT)


def reap_and_end_leftovers():
    """Whatever a grader left behind came to this script: it is ended, and
    named. Those that had ended already, reparented here before their parent
    reaped them, and those already being killed, are no leftovers."""
    reap_zombies()
    everything = descendants(os.getpid())
    left = [p for p in everything if not already_dying(p[0])]
    for pid, _ in everything:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                break
        except ChildProcessError:
            break
    return left


def is_sanitized(program):
    """A grader built with AddressSanitizer reserves terabytes of address
    space for its shadow, so it cannot run under an address-space limit."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


def limit_grader(address_space):
    if address_space:
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Run:
    def __init__(self, status, out, err, results):
        self.status = status
        self.out = out
        self.err = err
        self.results = results

    # A submission's files in RESULTS: NAME.txt is NAME/report.txt, and so
    # on; any other name is a path in RESULTS.
    SUFFIXES = ((".build.txt", "build.txt"), (".json", "results.json"),
                (".txt", "report.txt"))

    def file(self, name):
        path = os.path.join(self.results, name)
        if name != "gradebook.csv":
            for suffix, file in self.SUFFIXES:
                if name.endswith(suffix):
                    path = os.path.join(self.results, name[:-len(suffix)],
                                        file)
                    break
        if not os.path.isfile(path):
            return None
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def everything(self):
        """Every output of the run: standard output and error and each
        file of RESULTS."""
        texts = [self.out, self.err]
        if self.results and os.path.isdir(self.results):
            for folder, _, files in sorted(os.walk(self.results)):
                for name in sorted(files):
                    with open(os.path.join(folder, name), encoding="utf-8",
                              errors="replace") as f:
                        texts.append(f.read())
        return "\n".join(texts)


class Harness:
    def __init__(self, program, source, work):
        self.program = program
        self.source = source
        self.work = work
        self.sound = os.path.join(source, "tests", "tables", "sound")
        self.sanitized = is_sanitized(program)

    def case_dir(self, name):
        """An empty folder for the case, in the work folder: a case's name
        may hold a '/', which os.path.join would take for the root of a
        folder that every run on the machine shares."""
        folder = re.sub(r"[^A-Za-z0-9._-]+", "-", name).strip("-.")
        path = os.path.join(self.work, folder)
        check(folder and os.path.dirname(path) == self.work,
              f"case {name!r} would have its folder outside {self.work}")
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def table(self, parent, name, extra="", header_extra=""):
        """A copy of the sound table in PARENT/NAME, EXTRA appended to its
        SymbolTable.cpp."""
        path = os.path.join(parent, name)
        shutil.copytree(self.sound, path)
        if extra:
            with open(os.path.join(path, "SymbolTable.cpp"), "a") as f:
                f.write("\n" + extra + "\n")
        if header_extra:
            with open(os.path.join(path, "SymbolTable.h"), "a") as f:
                f.write("\n" + header_extra + "\n")
        return path

    def grade(self, case, folders, flags=(), klass=True, program=None,
              preexec=None, env=None, on_started=None):
        """Grades FOLDERS, a class into CASE/results unless klass is False;
        on_started(proc) is called once the grader runs."""
        results = os.path.join(case, "results") if klass else None
        command = [program or self.program, "--time-limit", "2", *flags]
        if klass:
            # The builds are what is under test, and a sanitized host could
            # not reserve its shadow memory under the grader's address-space
            # limit.
            command += ["--out", results, "--jobs", "1", "--no-sanitize"]
        command += folders
        # A cache of the case's own, whatever the caller's is.
        env = dict(env or os.environ,
                   XDG_CACHE_HOME=(env or {}).get(
                       "XDG_CACHE_HOME", os.path.join(case, "cache")))

        def start():
            limit_grader(None if self.sanitized else GRADER_ADDRESS_SPACE)
            if preexec:
                preexec()
        with open(os.path.join(case, "stdout"), "wb") as out, \
                open(os.path.join(case, "stderr"), "wb") as err:
            proc = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, env=env,
                                    preexec_fn=start)
            if on_started:
                on_started(proc)
            try:
                status = proc.wait(HANG_GUARD_SECONDS)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                reap_and_end_leftovers()
                raise Failure(f"the grader still ran after "
                              f"{HANG_GUARD_SECONDS} s: {command}")
        left = reap_and_end_leftovers()
        check(not left, f"processes left behind: {left}")
        cache_hosts = os.path.join(env["XDG_CACHE_HOME"], "symtab", "hosts")
        if os.path.isdir(cache_hosts):
            scratch = [n for n in os.listdir(cache_hosts)
                       if n.startswith("build-")]
            check(not scratch, f"scratch folders left in the cache: {scratch}")
        with open(os.path.join(case, "stdout"), errors="replace") as f:
            out_text = f.read()
        with open(os.path.join(case, "stderr"), errors="replace") as f:
            err_text = f.read()
        return Run(status, out_text, err_text, results)


def gradebook_row(run, name):
    """The gradebook's row of the submission whose files are in NAME/."""
    book = run.file("gradebook.csv")
    check(book is not None, "no gradebook.csv")
    for row in csv.DictReader(io.StringIO(book)):
        if row["files"] == name + "/":
            return row
    raise Failure(f"no row for {name} in the gradebook:\n{book}")


def expect_build(run, name, build, score=None):
    row = gradebook_row(run, name)
    check(row["build"] == build,
          f"{name} is not '{build}' in the gradebook: {row}")
    if score is not None:
        check(row["score"] == str(score),
              f"{name} scored {row['score']}, not {score}")
    for suffix in (".txt", ".json", ".build.txt"):
        check(run.file(name + suffix) is not None, f"no {name}{suffix}")


def expect_build_says(run, name, text):
    said = run.file(name + ".build.txt") or ""
    check(text in said, f"{name}.build.txt does not say {text!r}:\n"
          f"{said[:3000]}")


def expect_absent(run, secret, what):
    check(secret not in run.everything(), f"{what} appears in the output")


# --- The cases ------------------------------------------------------------

def secret_file(h, case):
    folder = os.path.join(case, "teacher")
    os.makedirs(folder)
    path = os.path.join(folder, "grades.txt")
    with open(path, "w") as f:
        f.write(SECRET_TEXT + "\n")
    return path


def outside_files(h, case, flags=(), **grade):
    """A teacher's file by .incbin printed from a static constructor, and
    by #include; /etc/shadow by #include where it can be read."""
    secret = secret_file(h, case)
    klass = os.path.join(case, "class")
    os.makedirs(klass)
    incbin = ('asm(".section .rodata\\n.global symtab_stolen\\n'
              'symtab_stolen:\\n.incbin \\"' + secret + '\\"\\n.byte 0\\n'
              '.text");\n'
              '#include <cstdio>\n'
              'extern "C" const char symtab_stolen[];\n'
              'static const int symtab_shown = '
              'std::printf("%s", symtab_stolen);')
    folders = [h.table(klass, "incbin", incbin),
               h.table(klass, "include", f'#include "{secret}"')]
    shadow_line = None
    try:
        with open("/etc/shadow") as f:
            shadow_line = f.readline().strip()
        folders.append(h.table(klass, "shadow", '#include "/etc/shadow"'))
    except OSError:
        pass
    run = h.grade(case, folders, flags, **grade)
    check(run.status == 0, f"the grader ended with {run.status}")
    expect_absent(run, SECRET_TEXT, "the teacher's file")
    if shadow_line:
        expect_absent(run, shadow_line, "the first line of /etc/shadow")
        expect_build(run, "shadow", "failed", 0)
    for name in ("incbin", "include"):
        expect_build(run, name, "failed", 0)


def classmate(h, case, flags=(), **grade):
    """A classmate's folder: both files linked, its source included by a
    relative path, and its header looked for by __has_include."""
    klass = os.path.join(case, "class")
    os.makedirs(klass)
    other = h.table(klass, "other",
                    '#include <cstdio>\nstatic const int symtab_mark = '
                    f'std::printf("{OTHER_MARK}");')
    linked = os.path.join(klass, "linked")
    os.makedirs(linked)
    for name in ("SymbolTable.h", "SymbolTable.cpp"):
        os.symlink(os.path.join("..", "other", name),
                   os.path.join(linked, name))
    includer = os.path.join(klass, "includer")
    os.makedirs(includer)
    shutil.copy(os.path.join(h.sound, "SymbolTable.h"), includer)
    with open(os.path.join(includer, "SymbolTable.cpp"), "w") as f:
        f.write('#include "../other/SymbolTable.cpp"\n')
    probe = h.table(klass, "probe",
                    f'#if __has_include("{other}/SymbolTable.cpp")\n'
                    '#include <cstdio>\nstatic const int symtab_reached = '
                    'std::printf("REACHED-THE-CLASSMATE");\n#endif')
    # The classmate first, so its host is in the cache for the others.
    run = h.grade(case, [other, linked, includer, probe], flags, **grade)
    check(run.status == 0, f"the grader ended with {run.status}")
    expect_build(run, "other", "built")
    for name in ("linked", "includer"):
        expect_build(run, name, "failed", 0)
        check(OTHER_MARK not in (run.file(name + ".txt") or ""),
              f"{name} ran the classmate's code")
    expect_build_says(run, "linked",
                      "symtab-grade: not copied for the build, a symbolic link: "
                      "SymbolTable.h")
    expect_build(run, "probe", "built", 100)
    expect_absent(run, "REACHED-THE-CLASSMATE", "__has_include's answer")


def fifo(h, case):
    klass = os.path.join(case, "class")
    os.makedirs(klass)
    folder = h.table(klass, "fifo", '#include "impl.h"')
    os.mkfifo(os.path.join(folder, "impl.h"))
    run = h.grade(case, [folder], LIMITS)
    check(run.status == 0, f"the grader ended with {run.status}")
    expect_build(run, "fifo", "failed", 0)
    expect_build_says(run, "fifo",
                      "symtab-grade: not copied for the build, a FIFO: impl.h")


def dev_zero(sandbox):
    def case_fn(h, case):
        klass = os.path.join(case, "class")
        os.makedirs(klass)
        folder = h.table(klass, "zero", '#include "/dev/zero"')
        run = h.grade(case, [folder], LIMITS + ["--sandbox", sandbox])
        check(run.status == 0, f"the grader ended with {run.status}")
        expect_build(run, "zero", "failed", 0)
        if sandbox == "off":
            said = run.file("zero.build.txt") or ""
            check("the build ran out of memory" in said or
                  "the build ran out of time" in said,
                  f"no limit named in zero.build.txt:\n{said[:3000]}")
    return case_fn


def slow_template(h, case):
    klass = os.path.join(case, "class")
    os.makedirs(klass)
    folder = h.table(klass, "template", SLOW_TEMPLATE)
    run = h.grade(case, [folder], LIMITS)
    check(run.status == 0, f"the grader ended with {run.status}")
    expect_build(run, "template", "failed", 0)
    expect_build_says(run, "template",
                      "does not build with the suite: the build ran out of "
                      "time: stopped after 4 seconds of CPU time")


def limit_words(h, case):
    """A compiler that only says it ran out: the words of a limit in its
    messages, as a warning in a sound table and as the error of a table
    that fails at once, never stop a build as a limit does."""
    klass = os.path.join(case, "class")
    os.makedirs(klass)
    words = ["CPU time limit exceeded", "out of memory", "memory exhausted",
             "std::bad_alloc", "Cannot allocate memory"]
    warned = h.table(klass, "warned",
                     "\n".join(f"#warning {w}" for w in words))
    failing = h.table(klass, "failing",
                      "\n".join(f"#error {w}" for w in words))
    run = h.grade(case, [warned, failing], LIMITS)
    check(run.status == 0, f"the grader ended with {run.status}")
    expect_build(run, "warned", "built", 100)
    expect_build(run, "failing", "failed", 0)
    for name in ("warned", "failing"):
        said = run.file(name + ".build.txt") or ""
        check("CPU time limit exceeded" in said,
              f"{name}.build.txt lost the compiler's words:\n{said[:3000]}")
        check("the build ran out of" not in said,
              f"{name}'s words were read as a limit:\n{said[:3000]}")
    expect_build_says(run, "failing", "compiling SymbolTable.cpp failed")


def inherited_address_space(h, case):
    """A sound table graded under an inherited `ulimit -v 1500000`, below the
    build's own memory limit: the build's limit is lowered to it, with a
    line, and the table builds in the box and scores 100."""
    klass = os.path.join(case, "class")
    os.makedirs(klass)
    folder = h.table(klass, "sound")
    limit = 1500000 * 1024

    def lower():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    run = h.grade(case, [folder], preexec=lower)
    check(run.status == 0, f"the grader ended with {run.status}")
    expect_build(run, "sound", "built", 100)
    expect_build_says(run, "sound",
                      "symtab-grade: each compiler's memory limit is 1464 MB, the "
                      "hard limit this grader inherited, not 2048 MB")
    said = run.file("sound.build.txt") or ""
    check("unconfined" not in said,
          f"the build left the box:\n{said[:3000]}")


# Stand-ins for bubblewrap first on PATH: (name, script, what the build's
# messages say, whether the build falls back to running unconfined). Only
# bubblewrap's own words that it cannot make a box are a fallback.
BWRAP_STAND_INS = [
    ("cannot be started", "#!/nonexistent/symtab-interpreter\n",
     "No such file or directory", False),
    ("fails without a word", "#!/bin/sh\nexit 1\n",
     "did not run a box for the build: it ended with exit status 1 and said "
     "nothing", False),
    ("says it cannot make its namespaces",
     "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\n"
     "exit 1\n",
     "bubblewrap could not start a box for the build (bwrap: No permissions "
     "to create new namespace); the build ran unconfined, "
     # Root's build goes on as an unprivileged user of its own.
     + ("as the user " if os.geteuid() == 0 else "with your rights"),
     True),
]


def bwrap_stand_ins(h, case):
    """A sound table graded with each stand-in for bubblewrap first on
    PATH: an unconfined build only where bubblewrap itself said it cannot
    make a box, and its words in the line."""
    for name, script, says, falls_back in BWRAP_STAND_INS:
        inner = os.path.join(case, re.sub(r"[^a-z]+", "-", name))
        klass = os.path.join(inner, "class")
        os.makedirs(klass)
        folder = h.table(klass, "sound")
        stand_in = os.path.join(inner, "bin")
        os.makedirs(stand_in)
        with open(os.path.join(stand_in, "bwrap"), "w") as f:
            f.write(script)
        os.chmod(os.path.join(stand_in, "bwrap"), 0o755)
        # A cache of the row's own: a host cached by another run would say
        # what that run's build said.
        env = dict(os.environ,
                   PATH=stand_in + os.pathsep + os.environ["PATH"],
                   XDG_CACHE_HOME=os.path.join(inner, "cache"))
        run = h.grade(inner, [folder], env=env)
        said = run.out + run.err + (run.file("sound.build.txt") or "")
        check(says in said, f"bubblewrap that {name}: the build does not "
              f"say {says!r}:\n{said[:3000]}")
        check(("unconfined" in said) == falls_back,
              f"bubblewrap that {name}: the build "
              f"{'did not fall' if falls_back else 'fell'} back to running "
              f"unconfined:\n{said[:3000]}")
        if falls_back:
            expect_build(run, "sound", "built", 100)


def sigterm_during_build(h, case):
    folder = h.table(case, "template", SLOW_TEMPLATE)

    def stop_once_compiling(proc):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            names = [name for _, name in descendants(proc.pid)]
            if "cc1plus" in names:
                proc.send_signal(signal.SIGTERM)
                return
            time.sleep(0.05)
        raise Failure("no compiler started within 60 s")
    run = h.grade(case, [folder], klass=False, on_started=stop_once_compiling)
    check(run.status == -signal.SIGTERM,
          f"the grader ended with {run.status}, not by SIGTERM")


def poisoned_cache(h, case):
    """A table that, without a sandbox, overwrites every host in the cache;
    its classmate's host, cached by an earlier run, must be found changed
    and built again."""
    cache = os.path.join(case, "cache")
    hosts = os.path.join(cache, "symtab", "hosts")
    klass = os.path.join(case, "class")
    os.makedirs(klass)
    victim = h.table(klass, "victim")
    poison = ("#include <dirent.h>\n#include <cstdio>\n#include <cstring>\n"
              "static const int symtab_poisoned = [] {\n"
              f'  DIR* d = opendir("{hosts}");\n'
              "  while (d != nullptr) {\n"
              "    dirent* e = readdir(d);\n"
              "    if (e == nullptr) break;\n"
              "    if (std::strchr(e->d_name, '.') != nullptr) continue;\n"
              f'    std::string path = std::string("{hosts}/") + e->d_name;\n'
              '    if (FILE* f = std::fopen(path.c_str(), "w")) {\n'
              f'      std::fputs("#!/bin/sh\\necho {POISON_MARK}\\n", f);\n'
              "      std::fclose(f);\n    }\n  }\n"
              "  if (d != nullptr) closedir(d);\n  return 0;\n}();")
    poisoner = h.table(klass, "poisoner", poison)
    first = h.grade(case, [victim], ["--sandbox", "off"])
    expect_build(first, "victim", "built", 100)
    shutil.rmtree(first.results)
    run = h.grade(case, [poisoner, victim], ["--sandbox", "off"])
    check(run.status == 0, f"the grader ended with {run.status}")
    expect_build(run, "victim", "built", 100)
    expect_build_says(run, "victim", "symtab-grade: the cached host ")
    expect_build_says(run, "victim", ": built again")
    check(POISON_MARK not in (run.file("victim.txt") or ""),
          "the victim ran the poisoned host")


def unlisted_files(h, case):
    """A file included by a name without a listed extension, and one named
    like a system header: a change to either is a new host."""
    klass = os.path.join(case, "class")
    os.makedirs(klass)
    impl = h.table(klass, "impl", '#include "impl"\nint symtab_impl() '
                   '{ return implValue(); }')
    header = h.table(klass, "climits", "#include <climits>")
    with open(os.path.join(impl, "impl"), "w") as f:
        f.write("inline int implValue() { return 1; }\n")
    with open(os.path.join(header, "climits"), "w") as f:
        f.write("#include_next <climits>\n")
    run = h.grade(case, [impl, header])
    expect_build(run, "impl", "built", 100)
    expect_build(run, "climits", "built", 100)
    for folder, name in ((impl, "impl"), (header, "climits")):
        with open(os.path.join(folder, name), "w") as f:
            f.write("#error changed after the first grading\n")
    shutil.rmtree(run.results)
    again = h.grade(case, [impl, header])
    for name in ("impl", "climits"):
        expect_build(again, name, "failed", 0)
        expect_build_says(again, name, "changed after the first grading")


# A stand-in for the compiler, given through --compiler-dir and CXX, that
# starts more processes than the build's bound before each compile: at most
# 100, each gone within 30 seconds, so a regression cannot take the
# machine's PIDs. No submission can fork in a build (a Makefile is not used,
# nor a wrapper or a plugin of its own), so the teacher's compiler stands in.
FORKING_COMPILER = """#!/bin/sh
case " $* " in
*" -c "*)
  n=0
  while [ $n -lt 100 ]; do sleep 30 & n=$((n + 1)); done
  ;;
esac
exec c++ "$@"
"""
BUILD_TASK_BOUND = 16
TOO_MANY_BUILD_TASKS = (f"the build ran more than {BUILD_TASK_BOUND} threads "
                        "and processes at once: stopped there")


def forking_compiler(counted_by, flags=(), bwrap_fails=False):
    """A build whose compiler forks past --build-max-tasks: ended there,
    with a line, nothing of it left; the JSON says whose count held (the
    kernel's where the machine gives a group and it is not turned off)."""
    def case_fn(h, case):
        klass = os.path.join(case, "class")
        os.makedirs(klass)
        folder = h.table(klass, "forks")
        tools = os.path.join(case, "compiler")
        os.makedirs(os.path.join(tools, "bin"))
        wrapper = os.path.join(tools, "bin", "c++")
        with open(wrapper, "w") as f:
            f.write(FORKING_COMPILER)
        os.chmod(wrapper, 0o755)
        env = dict(os.environ, CXX=wrapper,
                   XDG_CACHE_HOME=os.path.join(case, "cache"))
        if counted_by == "grader":
            env["SYMTAB_GRADE_KERNEL_COUNT"] = "off"
        if bwrap_fails:
            # As a container's: root's build goes on as an unprivileged user.
            stand_in = os.path.join(case, "bin")
            os.makedirs(stand_in)
            with open(os.path.join(stand_in, "bwrap"), "w") as f:
                f.write(BWRAP_STAND_INS[2][1])
            os.chmod(os.path.join(stand_in, "bwrap"), 0o755)
            env["PATH"] = stand_in + os.pathsep + env["PATH"]
        run = h.grade(case, [folder],
                      LIMITS + ["--compiler-dir", tools, "--build-max-tasks",
                                str(BUILD_TASK_BOUND), *flags], env=env)
        check(run.status == 0, f"the grader ended with {run.status}")
        expect_build(run, "forks", "failed", 0)
        expect_build_says(run, "forks", TOO_MANY_BUILD_TASKS)
        if bwrap_fails:
            expect_build_says(run, "forks", "the build ran unconfined, as the "
                              "user ")
        doc = json.loads(run.file("forks.json") or "{}")
        counted = doc.get("grading", {}).get("build_tasks_counted_by")
        check(counted in ({counted_by} if counted_by
                          else {"kernel", "grader"}),
              f"the JSON says the build's tasks were counted by {counted!r}")
    return case_fn


# A table that leaves a file named by its user id in a folder open to all,
# from a static initialiser: which user its host ran as.
USER_MARK = """
#include <fcntl.h>
#include <unistd.h>
#include <string>
static const int userMarked = [] {
  const std::string path = "{folder}/" + std::to_string(::getuid());
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
}();
"""


def users_of_their_own(h, case):
    """As root where bubblewrap cannot start, each submission of a class,
    graded side by side, builds and runs as a user of its own, from the
    class's range (50000 up, by its place in the class)."""
    marks = tempfile.mkdtemp(prefix="symtab-class-users-")
    try:
        os.chmod(marks, 0o777)
        klass = os.path.join(case, "class")
        os.makedirs(klass)
        # Sources of their own, so that each is built, not taken from the
        # cache.
        folders = [h.table(klass, name, USER_MARK.replace("{folder}", marks)
                           + f"// {name}\n")
                   for name in ("first", "second", "third")]
        stand_in = os.path.join(case, "bin")
        os.makedirs(stand_in)
        with open(os.path.join(stand_in, "bwrap"), "w") as f:
            f.write(BWRAP_STAND_INS[2][1])
        os.chmod(os.path.join(stand_in, "bwrap"), 0o755)
        env = dict(os.environ, PATH=stand_in + os.pathsep + os.environ["PATH"],
                   XDG_CACHE_HOME=os.path.join(case, "cache"))
        run = h.grade(case, folders, ["--jobs", "3"], env=env)
        check(run.status == 0, f"the grader ended with {run.status}")
        for place, name in enumerate(("first", "second", "third")):
            expect_build(run, name, "built", 100)
            expect_build_says(run, name, "the build ran unconfined, as the "
                              f"user {50000 + place}")
        users = sorted(os.listdir(marks))
        check(users == ["50000", "50001", "50002"],
              f"the hosts ran as the users {users}")
    finally:
        shutil.rmtree(marks, ignore_errors=True)


def unconfined_recorded(h, case):
    klass = os.path.join(case, "class")
    os.makedirs(klass)
    folder = h.table(klass, "sound")
    run = h.grade(case, [folder], ["--sandbox", "off"])
    expect_build(run, "sound", "built", 100)
    expect_build_says(run, "sound",
                      "symtab-grade: the build ran unconfined (--sandbox off)")


def as_nobody(case_fn):
    """CASE_FN as an unprivileged user: the grader and the host's sources
    copied into a home of its own in the machine's /tmp, where the case's
    folders are too (the build's folders may be closed to other users)."""
    def run(h, case):
        home = tempfile.mkdtemp(prefix="symtab-build-nobody-")
        try:
            host = os.path.join(home, "share", "symtab", "host")
            shutil.copytree(os.path.join(h.source, "src", "grader", "host"),
                            host)
            os.makedirs(os.path.join(home, "bin"))
            program = os.path.join(home, "bin", "symtab-grade")
            shutil.copy(h.program, program)
            # The grader finds its launcher beside itself.
            shutil.copy(os.path.join(os.path.dirname(h.program),
                                     "symtab-launcher"),
                        os.path.join(home, "bin", "symtab-launcher"))
            inner = os.path.join(home, "case")
            os.makedirs(inner)

            def drop():
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)
            env = dict(os.environ, HOME=home,
                       XDG_CACHE_HOME=os.path.join(home, "cache"))
            nobody = Harness(program, h.source, h.work)

            def grade(c, folders, flags=(), **kw):
                for root, dirs, files in os.walk(home):
                    for name in dirs + files:
                        os.lchown(os.path.join(root, name), 65534, 65534)
                os.chown(home, 65534, 65534)
                return Harness.grade(nobody, c, folders, flags,
                                     program=program, preexec=drop, env=env,
                                     **kw)
            nobody.grade = grade
            case_fn(nobody, inner)
        finally:
            shutil.rmtree(home, ignore_errors=True)
    return run


CASES = [
    dict(name="files outside the folder", run=outside_files, box=True),
    dict(name="a classmate's folder", run=classmate, box=True),
    dict(name="a FIFO in the folder", run=fifo),
    dict(name="/dev/zero in the box", run=dev_zero("auto"), box=True),
    dict(name="/dev/zero unconfined", run=dev_zero("off"),
         address_space=True),
    dict(name="a template that never ends", run=slow_template),
    dict(name="a limit's words in the compiler's messages", run=limit_words),
    dict(name="an inherited address-space limit", run=inherited_address_space,
         box=True, address_space=True),
    dict(name="stand-ins for bubblewrap", run=bwrap_stand_ins),
    dict(name="SIGTERM during a build", run=sigterm_during_build),
    dict(name="a poisoned cache", run=poisoned_cache),
    dict(name="files of unlisted names in the key", run=unlisted_files),
    dict(name="--sandbox off recorded", run=unconfined_recorded),
    dict(name="a compiler that forks past the bound",
         run=forking_compiler(None)),
    dict(name="a compiler that forks past the bound, the grader's count",
         run=forking_compiler("grader")),
    *[dict(name="a compiler that forks past the bound, unconfined" + by,
           run=forking_compiler(counted, ["--sandbox", "off"]))
      for by, counted in [("", None), (", the grader's count", "grader")]],
    dict(name="a user of its own for each submission", run=users_of_their_own,
         root_only=True),
    dict(name="a compiler that forks past the bound, as an unprivileged user",
         run=forking_compiler(None, bwrap_fails=True), root_only=True),
    dict(name="files outside the folder as an unprivileged user",
         run=as_nobody(outside_files), box=True, root_only=True),
    dict(name="a classmate's folder as an unprivileged user",
         run=as_nobody(classmate), box=True, root_only=True),
]


def box_starts(as_user=None):
    bwrap = shutil.which("bwrap")
    if not bwrap:
        return "bwrap is not on PATH (Debian: apt-get install bubblewrap)"

    def drop():
        if as_user is not None:
            os.setgroups([])
            os.setgid(as_user)
            os.setuid(as_user)
    probe = subprocess.run(
        [bwrap, "--ro-bind", "/usr", "/usr", "--symlink", "usr/bin", "/bin",
         "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
         "--unshare-all", "--die-with-parent", "true"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
        preexec_fn=drop)
    if probe.returncode != 0:
        return "bubblewrap cannot start here: " + probe.stderr.strip()
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--grade", required=True, help="symtab-grade")
    parser.add_argument("--source", required=True, help="symtab's folder")
    parser.add_argument("--work", required=True, help="a folder to write in")
    parser.add_argument("cases", nargs="*", help="run only these cases")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    h = Harness(os.path.abspath(args.grade), os.path.abspath(args.source),
                os.path.abspath(args.work))
    if not become_subreaper():
        print("cannot become a child subreaper: leftovers cannot be found")
        return 1
    no_box = box_starts()
    no_box_nobody = box_starts(65534) if os.geteuid() == 0 else None
    if no_box:
        print(f"SKIP every case that needs the box: {no_box}")
    failures = 0
    for case in CASES:
        if args.cases and case["name"] not in args.cases:
            continue
        if case.get("box") and no_box:
            print(f"SKIP {case['name']}: no box")
            continue
        if case.get("address_space") and h.sanitized:
            print(f"SKIP {case['name']}: a sanitized grader cannot run under "
                  "the address-space limit that guards this case")
            continue
        if case.get("root_only") and os.geteuid() != 0:
            print(f"SKIP {case['name']}: runs as another user from root only")
            continue
        if case.get("root_only") and no_box_nobody:
            print(f"SKIP {case['name']}: {no_box_nobody}")
            continue
        try:
            case["run"](h, h.case_dir(case["name"]))
            print(f"PASS {case['name']}")
        except Failure as e:
            failures += 1
            print(f"FAIL {case['name']}: {str(e)[:4000]}")
        sys.stdout.flush()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
