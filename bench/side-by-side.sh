#!/bin/sh
# A submission's tests side by side, against a grader that runs them one
# after another (BEFORE: a symtab-grade built from an earlier commit; '-'
# skips it): a warm grading of tests/tables/sound, plain and sanitized, the
# median by the clock of ROUNDS interleaved runs with --parallel 1, 4 and
# the default (ROUNDS 0 skips them); then a class of N copies of the sound
# table and one that loops for ever in tests 12, 13 and 14 (made here),
# --jobs 15, sanitized, --time-limit 2 (10 s under the sanitizers; the
# environment's CLASS_LIMITS, when set, in its place: empty for the
# defaults), warm cache, with the looping table and without it.
#   bench/side-by-side.sh [BEFORE [N [ROUNDS]]]    (defaults -, 21, 7)
set -eu
before=${1:--}
n=${2:-21}
rounds=${3:-7}
class_limits=${CLASS_LIMITS---time-limit 2}
source=$(cd "$(dirname "$0")/.." && pwd)
after=$source/build/default/symtab-grade
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
tables=$source/tests/tables
input=$source/tests/golden/grade.in

# Seconds by the clock of one run of "$@", its output dropped.
seconds() {
  start=$(date +%s.%N)
  "$@" <"$input" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

warm() {  # label, then the grader and its flags
  label=$1
  shift
  "$@" --build-share "$tables/sound" "$tables/sound" <"$input" >/dev/null 2>&1
  i=0
  while [ "$i" -lt "$rounds" ]; do
    seconds "$@" --build-share "$tables/sound" "$tables/sound"
    i=$((i + 1))
  done | median | sed "s/^/$label: /"
}

[ "$rounds" -gt 0 ] &&
  echo "warm grading of tests/tables/sound, median of $rounds (seconds):"
[ "$rounds" -gt 0 ] && for sanitize in --no-sanitize --sanitize; do
  flag=$([ "$sanitize" = --sanitize ] && echo --sanitize || echo)
  if [ "$before" != - ]; then
    warm "  before $sanitize" "$before" $flag
  fi
  for parallel in 1 4 default; do
    if [ "$parallel" = default ]; then
      warm "  after $sanitize --parallel default" "$after" $flag
    else
      warm "  after $sanitize --parallel $parallel" "$after" $flag \
        --parallel "$parallel"
    fi
  done
done

mkdir -p "$work/class" "$work/sound-class"
cp -r "$tables/sound" "$work/class/sound"
i=0
while [ "$i" -lt "$n" ]; do
  cp -r "$tables/sound" "$work/class/s$i"
  echo "// copy $i" >>"$work/class/s$i/SymbolTable.cpp"
  i=$((i + 1))
done
cp -r "$work/class/sound" "$work/sound-class/sound"
for copy in "$work"/class/s*; do
  cp -r "$copy" "$work/sound-class/"
done
# Loops in test 12 (its word "advertisement"), 13 (its key "five") and 14
# (its table of 20 buckets).
mkdir "$work/class/loops-thrice"
cat >"$work/class/loops-thrice/SymbolTable.h" <<'EOF'
#include <string>
void loopAt(bool here);
#define SYMTAB_HOOK_BUILD() loopAt(maxBuckets == 20)
#define SYMTAB_HOOK_INSERT(key) \
  loopAt(key == "advertisement" || key == "five")
#include "../sound/SymbolTable.h"
EOF
cat >"$work/class/loops-thrice/SymbolTable.cpp" <<'EOF'
#include "SymbolTable.h"
#include "../sound/SymbolTable.cpp"
void loopAt(bool here) {
  volatile unsigned long spins = 0;
  while (here) {
    spins = spins + 1;
  }
}
EOF

echo "a class of $n sound tables, --jobs 15, sanitized, ${class_limits:-default limits}," \
  "warm cache (seconds):"
# shellcheck disable=SC2086 # the limits are words
run_class() {  # label, grader, folder, extra folder
  (cd "$3" && "$2" --out "$work/out" --jobs 15 $class_limits \
    --build-share "$3/sound" s* $4 >/dev/null 2>&1 || true)
  start=$(date +%s.%N)
  (cd "$3" && "$2" --out "$work/out" --jobs 15 $class_limits \
    --build-share "$3/sound" s* $4 >/dev/null 2>&1 || true)
  end=$(date +%s.%N)
  echo "  $1: $(echo "$end - $start" | bc)"
}
if [ "$before" != - ]; then
  run_class "before, with one table that loops thrice" "$before" "$work/class" loops-thrice
fi
run_class "after, with one table that loops thrice" "$after" "$work/class" loops-thrice
run_class "after, without it" "$after" "$work/sound-class" ""
