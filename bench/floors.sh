#!/bin/sh
# Each row of the grader's speed table as a ratio against its floor, in one
# run (README, Speed):
#   warm      a warm grading of tests/tables/sound (sandbox auto, the
#             default), against a floor of the suite's work in one process
#             (symtab-grade --in-process), its 868 calls as round trips
#             between two processes, 15 process starts and one bubblewrap
#             start;
#   cold      the same from an empty cache, plain and --sanitize, against
#             the bare compile of its SymbolTable.cpp with the same flags;
#   class     the CPU time per submission of a class of N copies of it, cold,
#             sanitized (class mode's default), --jobs 15, against the CPU
#             time of the bare sanitized compile;
#   loop      a class of 21 copies and one table that loops for ever, at the
#             default limits, against the same class without it
#             (bench/side-by-side.sh);
#   page      the page on a student's table (symtab's own, built as a
#             student's is) against symtab's own page, M = 10^4, N = 10^5
#             (web/bench-commands.sh).
# The first two are medians of ROUNDS rounds taken in turn (bench/rounds.sh),
# so a change of the machine's load falls on a figure and its floor alike.
# A benchmark, not a test: nothing is judged, the targets are printed beside.
#   bench/floors.sh [ROUNDS [N]]   (defaults 7, 40); SKIP="loop page" skips
set -eu
rounds=${1:-7}
n=${2:-40}
skip=${SKIP:-}
source=$(cd "$(dirname "$0")/.." && pwd)
grade=$source/build/default/symtab-grade
tables=$source/tests/tables
input=$source/tests/golden/grade.in
cxx=${CXX:-c++}
sanitizers="-g -fsanitize=address,undefined -fno-omit-frame-pointer"
sanitizers="$sanitizers -fno-sanitize-recover=all"
if [ ! -x "$grade" ]; then
  echo "floors.sh: no $grade; build it first (make grade)" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
times=$work/times
mkdir "$times"

# Two processes that pass a line back and forth N times over two pipes.
cat >"$work/round-trips.cpp" <<'CPP'
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 0;
  int ask[2], answer[2];
  if (pipe(ask) != 0 || pipe(answer) != 0) return 1;
  char line[64];
  if (fork() == 0) {
    close(ask[1]);
    while (read(ask[0], line, sizeof line) > 0) {
      if (write(answer[1], "ok\n", 3) != 3) return 1;
    }
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    if (write(ask[1], "call\n", 5) != 5 || read(answer[0], line, sizeof line) <= 0) return 1;
  }
  close(ask[1]);
  wait(nullptr);
  return 0;
}
CPP
"$cxx" -O2 -o "$work/round-trips" "$work/round-trips.cpp"

# Runs one mode's command, its output dropped; a failure ends the benchmark.
# shellcheck disable=SC2086 # the sanitizers' flags are words
run_mode() {
  case $1 in
    warm) XDG_CACHE_HOME=$work/warm "$grade" --build-share "$tables/sound" \
      "$tables/sound" ;;
    in-process) "$grade" --in-process ;;
    starts)
      i=0
      while [ "$i" -lt 15 ]; do
        /bin/true
        i=$((i + 1))
      done
      ;;
    bwrap) bwrap --ro-bind / / --dev /dev --proc /proc /bin/true ;;
    # The suite's 868 calls of the table, each one line there and one back
    # between two processes, as the grader and a host exchange them.
    round-trips) "$work/round-trips" 868 ;;
    cold-plain) XDG_CACHE_HOME=$work/cold "$grade" --build-share \
      "$tables/sound" "$tables/sound" ;;
    cold-sanitized) XDG_CACHE_HOME=$work/cold "$grade" --sanitize \
      --build-share "$tables/sound" "$tables/sound" ;;
    bare-plain) "$cxx" -std=c++17 -O2 -c "$tables/sound/SymbolTable.cpp" \
      -o "$work/bare.o" ;;
    bare-sanitized) "$cxx" -std=c++17 -O2 $sanitizers -c \
      "$tables/sound/SymbolTable.cpp" -o "$work/bare.o" ;;
  esac <"$input" >/dev/null 2>"$work/err" || {
    echo "floors.sh: $1 failed:" >&2
    cat "$work/err" >&2
    exit 1
  }
}

# One run's time by the clock in microseconds, for run_rounds; a cold run
# starts from an empty cache, emptied before the clock starts.
time_one() {
  rm -rf "$work/cold"
  start=$(date +%s%N)
  run_mode "$1"
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

# CPU seconds, user and system, of "$@" and every process it waited for.
cpu_of() {
  python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.3f" % (r.ru_utime + r.ru_stime))' "$@"
}

ratio() { echo "scale=2; $1 / $2" | bc; }
row() {  # what, figure, floor, target
  printf '%-50s %10s %10s %6s  (target <= %s)\n' "$1" "$2" "$3" \
    "$(ratio "$2" "$3")" "$4"
}

modes="warm in-process round-trips starts bwrap cold-plain bare-plain"
modes="$modes cold-sanitized"
modes="$modes bare-sanitized"
. "$(dirname "$0")/rounds.sh"
run_rounds
m() { median "$times/$1"; }
floor=$(echo "$(m in-process) + $(m round-trips) + $(m starts) + $(m bwrap)" | bc)

echo "each figure against its floor (ms, medians of $rounds rounds):"
printf '%-50s %10s %10s %6s\n' row figure floor ratio
row "warm grading of tests/tables/sound" "$(m warm)" "$floor" 1.5
echo "  (floor: in-process $(m in-process) + 868 round trips $(m round-trips)" \
  "+ 15 starts $(m starts) + bwrap $(m bwrap))"
row "cold grading, plain, vs its bare compile" "$(m cold-plain)" \
  "$(m bare-plain)" 2.0
row "cold grading, --sanitize, vs its bare compile" "$(m cold-sanitized)" \
  "$(m bare-sanitized)" 2.0

# A class of copies a comment apart, so that no two share a cached host.
mkdir -p "$work/class"
cp -r "$tables/sound" "$work/class/sound"
i=0
while [ "$i" -lt "$n" ]; do
  cp -r "$tables/sound" "$work/class/s$i"
  echo "// copy $i" >>"$work/class/s$i/SymbolTable.cpp"
  i=$((i + 1))
done
# shellcheck disable=SC2086 # the flags are words
bare_cpu=$(cpu_of "$cxx" -std=c++17 -O2 $sanitizers -c \
  "$tables/sound/SymbolTable.cpp" -o "$work/bare.o")
class_cpu=$(cd "$work/class" && XDG_CACHE_HOME=$work/class-cache cpu_of \
  "$grade" --out "$work/out" --jobs 15 --build-share "$work/class/sound" s*)
per=$(echo "scale=3; $class_cpu / $n" | bc)
echo "(s of CPU)"
row "class of $n, cold, sanitized, --jobs 15, per submission" "$per" \
  "$bare_cpu" 2.0

case " $skip " in
  *" loop "*) ;;
  *)
    CLASS_LIMITS="" sh "$(dirname "$0")/side-by-side.sh" - 21 0 >"$work/loop"
    with=$(sed -n 's/^  after, with one table that loops thrice: //p' "$work/loop")
    without=$(sed -n 's/^  after, without it: //p' "$work/loop")
    with=$(printf '%.1f' "$with")
    without=$(printf '%.1f' "$without")
    echo "(s by the clock)"
    row "class of 22 with an endless loop vs without" "$with" "$without" 3
    ;;
esac

case " $skip " in
  *" page "*) ;;
  *)
    (cd "$source" && sh web/bench-commands.sh) >"$work/page" 2>"$work/page-err" || {
      echo "floors.sh: web/bench-commands.sh failed:" >&2
      cat "$work/page-err" >&2
      exit 1
    }
    figures=$(sed -n 's/^M = 10^4, N = 10^5: .*: \([0-9.]*\) ms.*/\1/p' "$work/page")
    own=$(echo "$figures" | sed -n 1p)
    student=$(echo "$figures" | sed -n 2p)
    echo "(ms a command and its redraw)"
    row "student's page vs symtab's own, M = 10^4, N = 10^5" "$student" \
      "$own" 2
    ;;
esac
