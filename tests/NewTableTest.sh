#!/bin/sh
# symtab-grade --new-table DIR: the starting table is written, byte for byte
# the installed starter, into folders with names a shell would run, made
# with their parents; it refuses, naming the file and writing nothing, where
# either file is there; and the folder it writes grades: a complete report
# with a low score, the same on every run, the JSON's score the report's.
#   NewTableTest.sh GRADE SOURCE WORK
set -u
grade=$1
source=$2
work=$3
starter=$source/src/grader/starter
rm -rf "$work"
mkdir -p "$work/from" || exit 1
export XDG_CACHE_HOME="$work/cache"
failed=0
fail() {
  echo "$*"
  failed=1
}
newline='new
line'
for name in "my table" "q';touch pwned;'q" "m\$(touch pwned)m" \
  "b\`touch pwned\`b" "-leading" "$newline" "made/with/parents"; do
  (cd "$work/from" && "$grade" --new-table "../$name" >"$work/out" 2>"$work/err")
  status=$?
  [ "$status" = 0 ] || fail "'$name': status $status: $(cat "$work/err")"
  for file in SymbolTable.h SymbolTable.cpp; do
    cmp -s "$starter/$file" "$work/$name/$file" || fail "'$name': $file differs"
  done
  grep -q "wrote \.\./" "$work/out" || fail "'$name': said $(cat "$work/out")"
done

# Refusals: whichever file is there, nothing is written or changed.
check_refusal() {
  label=$1
  dir=$2
  there=$3
  before=$(ls -A "$dir")
  "$grade" --new-table "$dir" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" = 1 ] || fail "$label: status $status"
  grep -qF "$dir/$there is there already; nothing was written" "$work/err" ||
    fail "$label: said $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "$label: wrote $(cat "$work/out")"
  [ "$(ls -A "$dir")" = "$before" ] || fail "$label: the folder changed"
}
check_refusal "written twice" "$work/my table" SymbolTable.h
mkdir "$work/own" && printf 'mine\n' >"$work/own/SymbolTable.cpp"
check_refusal "a source of the student's" "$work/own" SymbolTable.cpp
[ "$(cat "$work/own/SymbolTable.cpp")" = mine ] || fail "own: overwritten"
mkdir "$work/linked" && ln -s "$work/target" "$work/linked/SymbolTable.h"
check_refusal "a dangling link" "$work/linked" SymbolTable.h
[ ! -e "$work/target" ] || fail "linked: the link was followed"
: >"$work/a-file"
"$grade" --new-table "$work/a-file/sub" >/dev/null 2>"$work/err"
[ $? = 1 ] && grep -q "nothing was written" "$work/err" ||
  fail "a file in the way: $(cat "$work/err")"

found=$(find "$work" -name pwned)
[ -z "$found" ] || fail "a name was run: $found"
[ -z "$(ls -A "$work/from")" ] || fail "files where the command was typed"

# The starting table grades, twice, to the same report.
table="$work/-leading"
for run in 1 2; do
  timeout 300 "$grade" --time-limit 5 --json "$work/grade$run.json" -- "$table" \
    </dev/null >"$work/grade$run.out" 2>"$work/grade$run.err"
  status=$?
  [ "$status" = 0 ] || fail "grading run $run: status $status: $(head -5 "$work/grade$run.err")"
done
cmp -s "$work/grade1.out" "$work/grade2.out" || fail "the two reports differ"
score=$(sed -n 's/^ \*\*\*\* Your preliminary score is \([0-9]*\) (Subject to review)$/\1/p' \
  "$work/grade1.out")
[ -n "$score" ] || fail "no score in the report: $(tail -3 "$work/grade1.out")"
[ -n "$score" ] && [ "$score" -lt 50 ] || fail "the starter scores '$score'"
grep -q "^Enter 1 and return to finish test" "$work/grade1.out" ||
  fail "the report is not complete"
grep -q "ended\|ran out of" "$work/grade1.out" &&
  fail "a test of the starter ended early: $(grep "ended\|ran out of" "$work/grade1.out")"
grep -q "\"score\": *$score[,}]" "$work/grade1.json" ||
  fail "the JSON's score is not $score: $(head -c 200 "$work/grade1.json")"
exit "$failed"
