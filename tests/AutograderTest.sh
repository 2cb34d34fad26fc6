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
grade_table() {
  rm -rf "$root/submission" "$root/results"
  mkdir -p "$root/submission"
  # The faulty tables are the sound one with a fault: they include ../sound,
  # which no build can reach, so the submission gets it in their place.
  for file in "$source/tests/tables/$1/"*; do
    awk -v sound="$source/tests/tables/sound/" '
      /^#include "\.\.\/sound\// {
        name = $2; gsub(/"|\.\.\/sound\//, "", name)
        while ((getline line < (sound name)) > 0) print line
        next
      }
      { print }' "$file" >"$root/submission/${file##*/}" || exit 1
  done
  AUTOGRADER_ROOT=$root XDG_CACHE_HOME=$work/cache \
    "$root/source/run_autograder" </dev/null >"$work/$1.out" 2>"$work/$1.err"
}
# The summary names each failed test, with its ending where it has one.
for case in sound=100=built= null-deref=77=built=10,12 \
  misnamed-method=0=failed=; do
  table=${case%%=*}
  rest=${case#*=}
  score=${rest%%=*}
  rest=${rest#*=}
  build=${rest%%=*}
  failing=${rest#*=}
  grade_table "$table"
  if ! "$python" - "$root/results/results.json" "$score" "$build" "$failing" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
score, build = int(sys.argv[2]), sys.argv[3]
failing = [int(n) for n in sys.argv[4].split(",") if n]
assert doc["score"] == score, f"score {doc['score']}, not {score}"
assert doc["extra_data"]["build"] == build, doc["extra_data"]
assert len(doc["tests"]) == 15
assert sum(t["score"] for t in doc["tests"]) == score
assert doc["visibility"] == "visible", doc.get("visibility")
assert doc["stdout_visibility"] == "hidden", doc.get("stdout_visibility")
out = doc["output"]
assert out.startswith(f"Score: {score} out of 100\n"), out[:200]
assert "BONUS INFO" not in out and "Bucket #" not in out, out
if build == "failed":
    assert ("The table did not build:\nsymtab: the table in " in out and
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
    assert out.endswith("Findings of the grader's own check: 0\n"), out
PY
  then
    echo "$table: results.json is not as expected; run_autograder said:"
    cat "$work/$table.err"
    failed=1
  fi
done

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
  'memory_limit=512' 'wall_limit=2.5' 'time_limit=' 'leak_cost=7'
expect_args "every setting" --time-limit 10 --wall-limit 2.5 \
  --memory-limit 512 --jobs 3 --leak-cost 7 --lenient --no-sanitize -- \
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
