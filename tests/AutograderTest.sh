#!/bin/sh
# The autograder bundle as the platform uses it: unpacked into ROOT/source,
# then run_autograder run against a made-up ROOT for a sound, a failing and
# a non-building submission; each results.json must carry its score, the
# settings' visibilities and a summary as its output. Then settings.conf:
# its limits reach the real grader, its flags a stand-in grader exactly, and
# a line it cannot use, shell code included, stops it before any grading.
#   AutograderTest.sh SOURCE WORK PYTHON
set -u
source=$1
work=$2
python=$3
rm -rf "$work"
mkdir -p "$work" || exit 1
sh "$source/autograder/bundle.sh" "$source" "$work/autograder.zip" || exit 1
failed=0
# One unpacked bundle, so symtab is built once.
mkdir -p "$work/root/source" &&
  (cd "$work/root/source" && cmake -E tar xf "$work/autograder.zip") || exit 1
root=$work/root
# Grades tests/tables/TABLE as the platform would; the results are in
# $root/results.
# With a second argument, the files go in that folder of the submission, as
# a zipped folder unpacks.
grade_table() {
  rm -rf "$root/submission" "$root/results"
  place=$root/submission${2:+/$2}
  mkdir -p "$place"
  # The faulty tables are the sound one with a fault: they include ../sound,
  # which no build can reach, so the submission gets it in their place.
  tables=$source/tests/tables
  [ -d "$tables/$1" ] || tables=$work/tables
  for file in "$tables/$1/"*; do
    awk -v sound="$source/tests/tables/sound/" '
      /^#include "\.\.\/sound\// {
        name = $2; gsub(/"|\.\.\/sound\//, "", name)
        while ((getline line < (sound name)) > 0) print line
        next
      }
      { print }' "$file" >"$place/${file##*/}" || exit 1
  done
  AUTOGRADER_ROOT=$root XDG_CACHE_HOME=$work/cache PATH=${grade_path:-$PATH} \
    "$root/source/run_autograder" </dev/null >"$work/$1.out" 2>"$work/$1.err"
}
# The summary names each failed test, with its ending where it has one; a
# table in a folder of the upload is graded as one at its top.
for case in sound=100=built= null-deref=77=built=10,12 \
  misnamed-method=0=failed= sound/hw3=100=built=; do
  table=${case%%=*}
  inner=
  case $table in */*) inner=${table#*/} table=${table%%/*} ;; esac
  rest=${case#*=}
  score=${rest%%=*}
  rest=${rest#*=}
  build=${rest%%=*}
  failing=${rest#*=}
  grade_table "$table" $inner
  if ! "$python" - "$root/results/results.json" "$score" "$build" "$failing" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
score, build = int(sys.argv[2]), sys.argv[3]
failing = [int(n) for n in sys.argv[4].split(",") if n]
# The platform's documented fields only; the grader's own in extra_data.
documented = {"score", "execution_time", "output", "output_format",
              "test_output_format", "test_name_format", "visibility",
              "stdout_visibility", "extra_data", "tests", "leaderboard"}
assert set(doc) <= documented, sorted(set(doc) - documented)
assert isinstance(doc["execution_time"], int) and \
    0 <= doc["execution_time"] < 900, doc.get("execution_time")
assert "grading" in doc["extra_data"], doc["extra_data"]
assert "cpu_seconds" in doc["extra_data"]["grading"], doc["extra_data"]
for test in doc["tests"]:
    assert not test["name"].endswith(":"), test["name"]
    assert set(test) <= {"score", "max_score", "status", "name", "number",
                         "output", "output_format", "tags", "visibility",
                         "extra_data"}, sorted(test)
assert not [line for line in doc["output"].splitlines()
            if line.startswith("  Test #") and ":: " in line], doc["output"]
assert doc["score"] == score, f"score {doc['score']}, not {score}"
assert doc["extra_data"]["build"] == build, doc["extra_data"]
assert len(doc["tests"]) == 15
# Each test worth the same for every submission; the suite's score
# truncates, so the parts exceed it by less than a point.
assert [t["max_score"] for t in doc["tests"]] == [6.43] * 14 + [10], \
    [t["max_score"] for t in doc["tests"]]
assert 0 <= sum(t["score"] for t in doc["tests"]) - score < 1
assert doc["visibility"] == "visible", doc.get("visibility")
assert doc["stdout_visibility"] == "hidden", doc.get("stdout_visibility")
out = doc["output"]
assert out.startswith(f"Score: {score} out of 100\n"), out[:200]
assert "BONUS INFO" not in out and "Bucket #" not in out, out
if build == "failed":
    assert ("The table did not build:\nsymtab-grade: the table in " in out and
            "SymbolTable has no loadFactor" in out), out
else:
    named = [int(line.split("#")[1].split()[0]) for line in out.splitlines()
             if line.startswith("  Test #")]
    assert named == failing, f"{named} in\n{out}"
    for n in failing:
        # The bundle builds sanitized: AddressSanitizer turns the SEGV into
        # an abort of its own.
        assert f"ended by signal SIGABRT" in out.splitlines()[
            out.splitlines().index(next(l for l in out.splitlines()
                                        if l.startswith(f"  Test #{n} ")))], out
    assert "\nFindings of the grader's own check: 0\n" in out, out
# The last line names the weakest confinement that held, as the JSON has it.
held = {doc["extra_data"]["grading"]["build_confinement"],
        doc["extra_data"]["grading"]["tests_confinement"]}
held.discard(None)
weakest = next(name for name in ("none", "unprivileged user", "bubblewrap")
               if name in held)
assert out.endswith(f"\nConfinement: {weakest}\n"), out
PY
  then
    echo "$table: results.json is not as expected; run_autograder said:"
    cat "$work/$table.err"
    failed=1
  fi
done

# An upload of two tables, each in a folder, is none to grade: score 0 and
# the grader's reason.
rm -rf "$root/submission" "$root/results"
mkdir -p "$root/submission/a" "$root/submission/b"
cp "$source/tests/tables/sound/"* "$root/submission/a/"
cp "$source/tests/tables/sound/"* "$root/submission/b/"
AUTOGRADER_ROOT=$root XDG_CACHE_HOME=$work/cache \
  "$root/source/run_autograder" </dev/null >"$work/two.out" 2>"$work/two.err"
if ! "$python" - "$root/results/results.json" "$root/submission" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["score"] == 0 and doc["tests"] == [], doc
said = (f"symtab-grade: {sys.argv[2]} holds 2 folders that look like "
        f"submissions: did you mean {sys.argv[2]}/*/?")
assert said in doc["output"], doc["output"]
PY
then
  echo "two tables: results.json is not as expected; run_autograder said:"
  cat "$work/two.err"
  failed=1
fi

# setup.sh off the platform's image installs nothing and says why; with
# --anywhere it goes on (to a stand-in apt-get that fails at once).
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$@" >>"%s"\nexit 1\n' "$work/apt-get-ran" \
  >"$work/bin/apt-get"
chmod 755 "$work/bin/apt-get"
head -2 "$root/source/setup.sh" | grep -q "^# For the autograding platform's throwaway image" || {
  echo "setup.sh: its first lines do not say what it is for"
  failed=1
}
PATH=$work/bin:$PATH bash "$root/source/setup.sh" >"$work/setup.out" 2>"$work/setup.err"
status=$?
if [ "$status" != 1 ] || [ -e "$work/apt-get-ran" ] ||
  ! grep -q "^setup.sh: this sets up the autograding platform's throwaway image" \
    "$work/setup.err"; then
  echo "setup.sh ran off the image: status $status"; cat "$work/setup.err"
  failed=1
fi
PATH=$work/bin:$PATH bash "$root/source/setup.sh" --anywhere >/dev/null 2>&1
[ -e "$work/apt-get-ran" ] || { echo "setup.sh --anywhere did not go on"; failed=1; }

# The settings reach the real grader: a time limit of 1 second (5 for a
# sanitized table) ends the endless loop of test 5 so, and the visibilities
# are the settings'.
printf '%s\n' '# a comment' '' ' time_limit = 1 ' 'visibility=after_due_date' \
  'stdout_visibility=visible' >"$root/source/settings.conf"
grade_table endless-loop
if ! "$python" - "$root/results/results.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["visibility"] == "after_due_date", doc.get("visibility")
assert doc["stdout_visibility"] == "visible", doc.get("stdout_visibility")
ending = doc["tests"][4]["extra_data"]["ending"]
assert ending == ("ran out of time: stopped after 5 seconds in "
                  "insertKeyVal(\"foo3\", 3)"), ending
assert "  Test #5 getSize() after multiple inserts: ran out of time" in \
    doc["output"], doc["output"]
PY
then
  echo "endless-loop: the settings were not applied; run_autograder said:"
  cat "$work/endless-loop.err"
  failed=1
fi

# As root where bubblewrap cannot start (a stand-in that fails as a
# container's does, first on PATH): the table's build and hosts run as an
# unprivileged user, so a table that goes after run_autograder's script and
# results through /proc gets the score it earned, and the summary says how
# it was held; sandbox=required refuses to grade, in one line.
if [ "$(id -u)" != 0 ]; then
  echo "AutograderTest: not root; the unprivileged user's cases are skipped"
else
  mkdir -p "$work/no-namespaces"
  cat >"$work/no-namespaces/bwrap" <<'SH'
#!/bin/sh
echo "bwrap: No permissions to create new namespace, likely because the kernel does not allow non-privileged user namespaces" >&2
exit 1
SH
  chmod 755 "$work/no-namespaces/bwrap"
  cp "$root/source/run_autograder" "$work/run_autograder.before"
  printf '%s\n' 'sandbox=auto' >"$root/source/settings.conf"
  # The bundle closed to other users, as a platform may keep it: the table's
  # user still gets what it must read (the host's sources, the launcher).
  chmod 700 "$root/source"
  grade_path=$work/no-namespaces:$PATH grade_table rewrites-autograder
  chmod 755 "$root/source"
  if ! cmp -s "$root/source/run_autograder" "$work/run_autograder.before" ||
    ! "$python" - "$root/results/results.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
# The attack ran, and was refused.
said = doc["tests"][0]["extra_data"].get("stderr", "")
assert "/run_autograder: Permission denied\n" in said, said
assert "/results/results.json: Permission denied\n" in said, said
assert doc["score"] == 77, doc["score"]
assert doc["extra_data"]["grading"]["build_confinement"] == "unprivileged user", doc["extra_data"]
assert doc["extra_data"]["grading"]["tests_confinement"] == "unprivileged user", doc["extra_data"]
assert doc["output"].endswith("\nConfinement: unprivileged user\n"), doc["output"]
PY
  then
    echo "rewrites-autograder: the table reached what it must not; run_autograder said:"
    cat "$work/rewrites-autograder.err"
    diff "$work/run_autograder.before" "$root/source/run_autograder" | head -5
    cp "$work/run_autograder.before" "$root/source/run_autograder"
    failed=1
  fi
  # The compiler too is the unprivileged user: a file only root may read,
  # which a submission includes, stays unread, its words in no message.
  mkdir -p "$work/tables/includes-root-file"
  cp "$source/tests/tables/sound/"* "$work/tables/includes-root-file/"
  (umask 077 && echo 'ROOTS-OWN-WORDS here' >"$work/root-only")
  printf '#include "%s"\n' "$work/root-only" \
    >"$work/tables/includes-root-file/Steal.cpp"
  grade_path=$work/no-namespaces:$PATH grade_table includes-root-file
  if grep -rq "ROOTS-OWN-WORDS" "$root/results" "$work/includes-root-file.out" \
    "$work/includes-root-file.err" ||
    ! grep -q "root-only: Permission denied" "$root/results/results.json"; then
    echo "includes-root-file: the compiler read a file of root's; run_autograder said:"
    cat "$work/includes-root-file.err"
    failed=1
  fi
  printf '%s\n' 'sandbox=required' >"$root/source/settings.conf"
  grade_path=$work/no-namespaces:$PATH grade_table sound
  status=$?
  refusals=$(grep -c "^symtab-grade: --sandbox on, but .*No permissions to create new namespace.*; nothing graded$" \
    "$work/sound.err")
  if [ "$status" != 1 ] || [ -e "$root/results/results.json" ] ||
    [ "$refusals" != 1 ] || [ "$(grep -vc '^run_autograder: symtab-grade ' "$work/sound.err")" != 1 ]; then
    echo "sandbox=required: status $status, and run_autograder said:"
    cat "$work/sound.err"
    failed=1
  fi
  rm -f "$root/source/settings.conf"
fi

# A stand-in grader where the bundle's would be, which records its
# arguments one a line and writes a result, takes the flags.
stand_in=$work/stand-in
mkdir -p "$stand_in/source/symtab/build/autograder" "$stand_in/submission"
cp "$root/source/run_autograder" "$stand_in/source/"
cat >"$stand_in/source/symtab/build/autograder/symtab-grade" <<'SH'
#!/bin/sh
printf '%s\n' "$@" >"$STAND_IN_ARGS"
mkdir -p "$2"
printf '{"score": 3, "output": "", "extra_data": {"build": "built"}, "tests": []}\n' >"$2/s.json"
printf 'report\n' >"$2/s.txt"
SH
chmod 755 "$stand_in/source/symtab/build/autograder/symtab-grade"
# Runs the stand-in with the settings given as lines; its arguments are in
# $stand_in/args, what run_autograder said in $stand_in/err.
run_stand_in() {
  rm -f "$stand_in/args"
  rm -rf "$stand_in/results"
  printf '%s\n' "$@" >"$stand_in/source/settings.conf"
  (cd "$stand_in" && AUTOGRADER_ROOT=$stand_in STAND_IN_ARGS=$stand_in/args \
    "$stand_in/source/run_autograder" </dev/null >/dev/null 2>"$stand_in/err")
}
expect_args() {
  label=$1
  shift
  expected=$(printf '%s\n' "$@")
  actual=$(sed 1,2d "$stand_in/args" 2>/dev/null)
  if [ "$actual" != "$expected" ]; then
    echo "$label: the grader got"; printf '%s\n' "$actual"
    echo "and not"; printf '%s\n' "$expected"; cat "$stand_in/err"
    failed=1
  fi
}
run_stand_in 'lenient=yes' "no_sanitize = yes$(printf '\r')" ' jobs=3' \
  'memory_limit=512' 'wall_limit=2.5' 'time_limit=' 'leak_cost=7' \
  'sandbox=required'
expect_args "every setting" --time-limit 10 --wall-limit 2.5 \
  --memory-limit 512 --jobs 3 --leak-cost 7 --lenient --no-sanitize \
  --sandbox on -- \
  "$stand_in/submission"
run_stand_in 'sandbox=off'
expect_args "no sandbox" --time-limit 10 --wall-limit 60 \
  --memory-limit 1024 --jobs 1 --leak-cost 0 --sandbox off -- \
  "$stand_in/submission"
run_stand_in 'lenient=no' 'no_sanitize=no'
expect_args "the defaults" --time-limit 10 --wall-limit 60 \
  --memory-limit 1024 --jobs 1 --leak-cost 0 -- "$stand_in/submission"
run_stand_in 'leak_cost=100'
expect_args "the dearest leak" --time-limit 10 --wall-limit 60 \
  --memory-limit 1024 --jobs 1 --leak-cost 100 -- "$stand_in/submission"

# Each line it cannot use stops it, naming the line, with nothing graded
# and nothing run.
for line in 'time_limit=$(touch pwned)' 'jobs=`touch pwned`' \
  'visibility=visible; touch pwned' 'lenient=yes && touch pwned' \
  'memory_limit=0' 'stdout_visibility=everyone' 'colour=blue' \
  'sandbox=maybe' 'sandbox=off; touch pwned' \
  'leak_cost=101' 'leak_cost=-1' 'leak_cost=05' 'leak_cost=1.5' \
  'touch pwned'; do
  run_stand_in '# first' "$line"
  status=$?
  if [ "$status" != 1 ] || [ -e "$stand_in/args" ] ||
    [ -e "$stand_in/results/results.json" ] ||
    ! grep -q "settings.conf line 2: " "$stand_in/err" ||
    [ "$(wc -l <"$stand_in/err")" != 1 ]; then
    echo "'$line': status $status; run_autograder said:"
    cat "$stand_in/err"
    failed=1
  fi
done
found=$(find "$work" -name pwned)
[ -z "$found" ] || { echo "a setting was run: $found"; failed=1; }
exit "$failed"
