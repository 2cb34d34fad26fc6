#!/usr/bin/env bash
# Times two builds of the console side by side on the two listing-bound
# scripts, output into a file:
#   long  M = 10, 100,000 commands over 2,000 keys (long chains)
#   wide  M = 10,000, 1,000 commands (wide tables, short lines)
# The builds run alternately, the order swapping from round to round, so both
# see the same load on a shared machine; each figure is the median of the
# rounds' wall-clock times. The two builds' outputs must be byte-identical.
# The outputs go to a directory made under $TMPDIR (default /tmp), so
# TMPDIR=/dev/shm times them into a memory file system instead of a disk's.
#
#   bench/compare-console.sh BEFORE/symtab AFTER/symtab [ROUNDS]
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 BEFORE_SYMTAB AFTER_SYMTAB [ROUNDS]" >&2
  exit 2
fi
before=$1
after=$2
rounds=${3:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/compare-console.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Fixed seeds, so every run lists the same tables. One command in 20
# deletes its key and one in 20 looks it up; the rest store a value.
awk 'BEGIN {
  srand(1); print 10
  for (i = 0; i < 100000; ++i) {
    key = "k" int(rand() * 2000); r = rand()
    print key, (r < 0.05 ? "d" : r < 0.1 ? "g" : int(rand() * 1000))
  }
}' >"$work/long.in"
awk 'BEGIN {
  srand(2); print 10000
  for (i = 0; i < 1000; ++i) print "k" i, int(rand() * 1000)
}' >"$work/wide.in"

# Prints "real user system" in seconds for one run of build $1 on script $2,
# its output into $work/$2.$3.out. The file is removed and every dirty page
# written back first, untimed, so that no run pays for the writeback or the
# freeing of an earlier run's output.
run() {
  local TIMEFORMAT='%R %U %S'
  rm -f "$work/$2.$3.out"
  sync
  { time "$1" <"$work/$2.in" >"$work/$2.$3.out"; } 2>&1
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for script in long wide; do
  : >"$work/$script.before.times"
  : >"$work/$script.after.times"
  for ((round = 0; round < rounds; ++round)); do
    if ((round % 2 == 0)); then order="before after"; else order="after before"; fi
    for build in $order; do
      binary=$before
      [[ $build == after ]] && binary=$after
      run "$binary" "$script" "$build" >>"$work/$script.$build.times"
    done
  done
  if ! cmp -s "$work/$script.before.out" "$work/$script.after.out"; then
    echo "$script: the two builds' outputs differ" >&2
    exit 1
  fi
  bytes=$(stat -c %s "$work/$script.after.out")
  lines=$(wc -l <"$work/$script.after.out")
  rm -f "$work/$script.before.out" "$work/$script.after.out"
  b=$(cut -d' ' -f1 "$work/$script.before.times" | median)
  a=$(cut -d' ' -f1 "$work/$script.after.times" | median)
  echo "== $script: $lines lines, $bytes bytes, identical output; rounds (real user system):"
  paste -d'|' "$work/$script.before.times" "$work/$script.after.times" |
    awk -F'|' '{ printf "   before %s   after %s\n", $1, $2 }'
  awk -v s="$script" -v b="$b" -v a="$a" 'BEGIN {
    printf "%s: before %.2f s, after %.2f s (medians of real time): %.2fx faster\n", s, b, a, b / a
  }'
done
