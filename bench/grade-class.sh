#!/bin/sh
# Grading a class, old route and new side by side: a class of N submissions
# made of copies of tests/tables/ (each copy's SymbolTable.cpp a comment
# apart, so no two share a cached host), graded
#   old: `make grade TABLE=dir` per submission, in a worktree of the commit
#        before symtab-grade built hosts (OLD, made when missing), which
#        builds the whole suite on each table;
#   new: `symtab-grade DIR` per submission, and the class at once with
#        `symtab-grade --out RESULTS --jobs J`, on 1 and 4 jobs;
# with and without sanitizers, each new run on an empty cache. Prints
# seconds per submission. Then the class default (sanitized) against
# --no-sanitize on the same class, cold and warm cache: seconds by the clock
# and the gradebook's CPU seconds of the tests; and a sound table's own work
# (bench/SanitizerCost.cpp) with and without the sanitizers, the cost the
# class default's CPU limit allows for. OLD_COMMIT '-' skips the old route.
#   bench/grade-class.sh [N [OLD_COMMIT [OLD]]]   (defaults 40, ca5f591,
#                                                   /tmp/old-route)
set -eu
n=${1:-40}
old_commit=${2:-ca5f591}
old=${3:-/tmp/old-route}
source=$(cd "$(dirname "$0")/.." && pwd)
grader=$source/build/default/symtab-grade
samples=3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset default >/dev/null
cmake --build --preset default --target symtab-grade >/dev/null
if [ "$old_commit" != - ] && [ ! -d "$old" ]; then
  git -C "$source" worktree add "$old" "$old_commit" >/dev/null
fi

tables="sound null-deref endless-loop throws calls-exit memory-errors with-helper"
mkdir -p "$work/class"
cp -r "$source/tests/tables/sound" "$work/class/sound"  # the faulty ones include it
i=0
set --
while [ "$i" -lt "$n" ]; do
  for table in $tables; do
    [ "$i" -lt "$n" ] || break
    dir=$work/class/$(printf '%02d' "$i")-$table
    cp -r "$source/tests/tables/$table" "$dir"
    # A submission of its own: the faulty tables include ../sound's code.
    printf '\n// submission %d\n' "$i" >>"$dir/SymbolTable.cpp"
    set -- "$@" "$dir"
    i=$((i + 1))
  done
done

now() { date +%s.%N; }
per() { echo "scale=2; ($2 - $1) / $3" | bc; }

echo "class of $n submissions from: $tables"
for sanitize in 0 1; do
  [ "$old_commit" != - ] || break
  label=$([ "$sanitize" = 1 ] && echo "with sanitizers" || echo "without sanitizers")
  flag=$([ "$sanitize" = 1 ] && echo --sanitize || echo "")
  # Old route: build and grade the first few submissions, then grade the
  # same ones again with their builds in place, for the build alone.
  start=$(now)
  for dir in $(printf '%s\n' "$@" | head -n "$samples"); do
    make -s -C "$old" grade TABLE="$dir" SANITIZE="$sanitize" \
      ARGS="--time-limit 1" </dev/null >/dev/null 2>&1 || true
  done
  cold=$(now)
  for dir in $(printf '%s\n' "$@" | head -n "$samples"); do
    make -s -C "$old" grade TABLE="$dir" SANITIZE="$sanitize" \
      ARGS="--time-limit 1" </dev/null >/dev/null 2>&1 || true
  done
  warm=$(now)
  old_total=$(per "$start" "$cold" "$samples")
  old_build=$(echo "scale=2; $old_total - $(per "$cold" "$warm" "$samples")" | bc)
  # New route, one submission at a time, on an empty cache, then again.
  export XDG_CACHE_HOME="$work/cache-single-$sanitize"
  start=$(now)
  for dir in $(printf '%s\n' "$@" | head -n "$samples"); do
    "$grader" $flag --time-limit 1 --build-share "$work/class/sound" "$dir" \
      </dev/null >/dev/null 2>&1 || true
  done
  cold=$(now)
  for dir in $(printf '%s\n' "$@" | head -n "$samples"); do
    "$grader" $flag --time-limit 1 --build-share "$work/class/sound" "$dir" \
      </dev/null >/dev/null 2>&1 || true
  done
  warm=$(now)
  new_total=$(per "$start" "$cold" "$samples")
  new_build=$(echo "scale=2; $new_total - $(per "$cold" "$warm" "$samples")" | bc)
  echo "$label:"
  echo "  one submission, old route: ${old_total} s (build ${old_build} s)"
  echo "  one submission, new route: ${new_total} s (build ${new_build} s)"
  class_flag=$([ "$sanitize" = 1 ] && echo --sanitize || echo --no-sanitize)
  for jobs in 1 4; do
    export XDG_CACHE_HOME="$work/cache-class-$sanitize-$jobs"
    start=$(now)
    "$grader" $class_flag --out "$work/results-$sanitize-$jobs" --jobs "$jobs" \
      --time-limit 1 --build-share "$work/class/sound" "$@" \
      </dev/null >/dev/null 2>&1
    end=$(now)
    echo "  class of $n on $jobs job(s): $(per "$start" "$end" 1) s," \
      "$(per "$start" "$end" "$n") s per submission"
  done
done

# The class default against --no-sanitize, on the same class and jobs.
jobs=$(nproc)
cpu_total() {  # the gradebook's "cpu seconds" column, summed
  python3 -c 'import csv, sys
print("%.2f" % sum(float(r["cpu seconds"] or 0)
                   for r in csv.DictReader(open(sys.argv[1], newline=""))))' "$1"
}
echo "class default against --no-sanitize, $n submissions, --jobs $jobs:"
for mode in default no-sanitize; do
  flag=$([ "$mode" = no-sanitize ] && echo --no-sanitize || echo "")
  export XDG_CACHE_HOME="$work/cache-mode-$mode"
  for cache in cold warm; do
    start=$(now)
    "$grader" $flag --out "$work/results-$mode" --jobs "$jobs" \
      --time-limit 1 "$@" </dev/null >/dev/null 2>&1 || true
    end=$(now)
    echo "  $mode, $cache cache: $(per "$start" "$end" 1) s," \
      "tests' CPU $(cpu_total "$work/results-$mode/gradebook.csv") s"
  done
done

# A sound table's own work, unsanitized and sanitized, as the grader builds.
cxx=${CXX:-c++}
table=$source/tests/tables/sound
"$cxx" -std=c++17 -O2 -I "$table" -o "$work/cost-plain" \
  "$source/bench/SanitizerCost.cpp" "$table/SymbolTable.cpp"
"$cxx" -std=c++17 -O2 -g -fsanitize=address,undefined -fno-omit-frame-pointer \
  -fno-sanitize-recover=all -I "$table" -o "$work/cost-sanitized" \
  "$source/bench/SanitizerCost.cpp" "$table/SymbolTable.cpp"
cpu_of() {  # user + system seconds of one run
  /usr/bin/time -f '%U %S' "$1" 2>&1 >/dev/null | awk '{ print $1 + $2 }'
}
echo "a sound table's own work (bench/SanitizerCost.cpp), CPU seconds:"
for i in 1 2 3; do
  plain=$(cpu_of "$work/cost-plain")
  sanitized=$(cpu_of "$work/cost-sanitized")
  echo "  unsanitized $plain, sanitized $sanitized:" \
    "$(echo "scale=2; $sanitized / $plain" | bc) times"
done
