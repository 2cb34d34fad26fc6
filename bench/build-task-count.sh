#!/bin/sh
# What the kernel's count of a build's tasks costs: builds and grades the
# sound table of tests/tables/ from an empty cache each time, with the
# kernel's count of the compilers' tasks (a pids group per build) and with
# the grader's own (SYMTAB_GRADE_KERNEL_COUNT=off, which also turns off the
# tests' kernel count), round after round in turn, and prints the median
# wall-clock time of each and, from the grading's JSON, whose count held the
# build: a machine that gives no pids group shows "grader" for both.
#
#   bench/build-task-count.sh [BUILD_DIR [ROUNDS]]   (default build/default, 7)
set -eu
build=${1:-build/default}
rounds=${2:-7}
grade=$build/symtab-grade
table=$(dirname "$0")/../tests/tables/sound
if [ ! -x "$grade" ]; then
  echo "build-task-count.sh: no $grade; build it first (make grade)" >&2
  exit 2
fi
modes="build-kernel build-grader"
times=$(mktemp -d)
trap 'rm -rf "$times"' EXIT

# One build and grading's wall-clock time in microseconds, from a cache of
# its own that is emptied first.
time_one() {
  case $1 in
    *-grader) count=off ;;
    *) count=on ;;
  esac
  rm -rf "$times/cache"
  start=$(date +%s%N)
  if ! SYMTAB_GRADE_KERNEL_COUNT=$count XDG_CACHE_HOME="$times/cache" \
    "$grade" --json "$times/$1.json" "$table" >"$times/out" 2>"$times/err"; then
    echo "build-task-count.sh: symtab-grade failed:" >&2
    cat "$times/err" >&2
    exit 1
  fi
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

counted_by() {
  sed -n 's/.*"build_tasks_counted_by": *"\([a-z]*\)".*/\1/p' "$times/$1.json"
}

. "$(dirname "$0")/rounds.sh"
run_rounds

echo "symtab-grade building the sound table, median of $rounds rounds (ms):"
for mode in $modes; do
  printf '  %-14s %8s  (build counted by %s)\n' "$mode" \
    "$(median "$times/$mode")" "$(counted_by "$mode")"
done
