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

. "$(dirname "$0")/rounds.sh"
run_rounds

echo "symtab-grade on symtab's own table, median of $rounds rounds (ms):"
for mode in $modes; do
  printf '  %-11s %8s\n' "$mode" "$(median "$times/$mode")"
done
