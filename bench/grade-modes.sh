#!/bin/sh
# What isolation costs: grades symtab's own table, the sound one, three ways
# side by side, round after round in turn so that a change of the machine's
# load falls on all three alike, and prints the median wall-clock time of
# each:
#   in-process    symtab-grade --in-process: the suite and the table in one
#                 process, as testMe() runs them
#   processes     symtab-grade --sandbox off: a fresh table host per test
#   sandbox       symtab-grade --sandbox on: each host inside bubblewrap
#
#   bench/grade-modes.sh [BUILD_DIR [ROUNDS]]   (default build/default, 21)
set -eu
build=${1:-build/default}
rounds=${2:-21}
grade=$build/symtab-grade
input=$(dirname "$0")/../tests/golden/grade.in
if [ ! -x "$grade" ]; then
  echo "grade-modes.sh: no $grade; build it first (make grade)" >&2
  exit 2
fi
modes="in-process processes sandbox"
flags_of() {
  case $1 in
    in-process) echo --in-process ;;
    processes) echo --sandbox off ;;
    sandbox) echo --sandbox on ;;
  esac
}
times=$(mktemp -d)
trap 'rm -rf "$times"' EXIT

# One grading's wall-clock time in microseconds; a grading that fails ends
# the benchmark, since its time would be no grading's.
time_one() {
  start=$(date +%s%N)
  # shellcheck disable=SC2046 # the flags are words
  if ! "$grade" $(flags_of "$1") <"$input" >"$times/out" 2>"$times/err"; then
    echo "grade-modes.sh: symtab-grade $(flags_of "$1") failed:" >&2
    cat "$times/err" >&2
    exit 1
  fi
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

# A first grading of each, untimed: it builds and caches what it needs.
for mode in $modes; do
  time_one "$mode" >/dev/null
done
round=1
while [ "$round" -le "$rounds" ]; do
  for mode in $modes; do
    time_one "$mode" >>"$times/$mode"
  done
  round=$((round + 1))
done

median() {
  sort -n "$1" | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.1f", m / 1000 }'
}
echo "symtab-grade on symtab's own table, median of $rounds rounds (ms):"
for mode in $modes; do
  printf '  %-11s %8s\n' "$mode" "$(median "$times/$mode")"
done
