#!/usr/bin/env bash
# What the grader's own walk of the chains costs: grades the sound table of
# tests/tables/sound with two builds of symtab-grade, one from before the
# walk and one with it, in turn round after round (the order swapping), each
# after one untimed grading that builds and caches its host, and prints the
# median wall-clock and CPU time (user and system, the hosts included) of
# each. The reports must be byte-identical.
#
#   bench/walk-cost.sh BEFORE/symtab-grade AFTER/symtab-grade [ROUNDS]
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 BEFORE_SYMTAB_GRADE AFTER_SYMTAB_GRADE [ROUNDS]" >&2
  exit 2
fi
before=$1
after=$2
rounds=${3:-21}
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/walk-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Prints "real cpu" in seconds for one grading by build $1 ($2: its name).
run() {
  local TIMEFORMAT='%R %U %S'
  { time XDG_CACHE_HOME="$work/cache-$2" "$1" --sandbox off \
      "$source/tests/tables/sound" <"$source/tests/golden/grade.in" \
      >"$work/$2.out" 2>/dev/null; } 2>&1 | awk '{ print $1, $2 + $3 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for build in before after; do
  binary=$before
  [[ $build == after ]] && binary=$after
  run "$binary" "$build" >/dev/null
  : >"$work/$build.times"
done
cmp -s "$work/before.out" "$work/after.out" ||
  { echo "walk-cost.sh: the two reports differ" >&2; exit 1; }
for ((round = 0; round < rounds; ++round)); do
  if ((round % 2 == 0)); then order="before after"; else order="after before"; fi
  for build in $order; do
    binary=$before
    [[ $build == after ]] && binary=$after
    run "$binary" "$build" >>"$work/$build.times"
  done
done
printf '%-8s %12s %12s\n' build "wall ms" "cpu ms"
for build in before after; do
  wall=$(cut -d' ' -f1 "$work/$build.times" | median)
  cpu=$(cut -d' ' -f2 "$work/$build.times" | median)
  awk -v b="$build" -v w="$wall" -v c="$cpu" \
    'BEGIN { printf "%-8s %12.1f %12.1f\n", b, w * 1000, c * 1000 }'
done
