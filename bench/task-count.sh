#!/bin/sh
# What the kernel's count of a test's tasks costs: grades symtab's own
# table, the sound one, with the kernel's count and with the launcher's
# (SYMTAB_GRADE_KERNEL_COUNT=off), in the sandbox and out of it, round after
# round in turn so that a change of the machine's load falls on all alike,
# and prints the median wall-clock time of each. Which count held is read
# from each grading's JSON: a machine that gives no pids group shows
# "launcher" for both.
#
#   bench/task-count.sh [BUILD_DIR [ROUNDS]]   (default build/default, 21)
set -eu
build=${1:-build/default}
rounds=${2:-21}
grade=$build/symtab-grade
input=$(dirname "$0")/../tests/golden/grade.in
if [ ! -x "$grade" ]; then
  echo "task-count.sh: no $grade; build it first (make grade)" >&2
  exit 2
fi
modes="sandbox-kernel sandbox-launcher processes-kernel processes-launcher"
times=$(mktemp -d)
trap 'rm -rf "$times"' EXIT

# One grading's wall-clock time in microseconds; a grading that fails ends
# the benchmark, since its time would be no grading's.
time_one() {
  case $1 in
    sandbox-*) sandbox=on ;;
    *) sandbox=off ;;
  esac
  case $1 in
    *-launcher) count=off ;;
    *) count=on ;;
  esac
  start=$(date +%s%N)
  if ! SYMTAB_GRADE_KERNEL_COUNT=$count "$grade" --sandbox "$sandbox" \
    --json "$times/$1.json" <"$input" >"$times/out" 2>"$times/err"; then
    echo "task-count.sh: symtab-grade --sandbox $sandbox failed:" >&2
    cat "$times/err" >&2
    exit 1
  fi
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

counted_by() {
  sed -n 's/.*"tasks_counted_by": *"\([a-z]*\)".*/\1/p' "$times/$1.json"
}

. "$(dirname "$0")/rounds.sh"
run_rounds

echo "symtab-grade on symtab's own table, median of $rounds rounds (ms):"
for mode in $modes; do
  printf '  %-19s %8s  (counted by %s)\n' "$mode" "$(median "$times/$mode")" \
    "$(counted_by "$mode")"
done
