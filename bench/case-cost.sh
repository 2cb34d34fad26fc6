#!/usr/bin/env bash
# What the smallest failing cases cost: grades each faulty table of
# tests/tables/shrink-* (and any folders given) with --no-cases and without,
# after one untimed grading that builds and caches its host, and prints per
# table the wall-clock seconds of each, and for each case found its test,
# its length, the replays its search made and whether it is known minimal.
#
#   bench/case-cost.sh SYMTAB_GRADE [TIME_LIMIT] [DIR...]
set -euo pipefail

if (($# < 1)); then
  echo "usage: $0 SYMTAB_GRADE [TIME_LIMIT] [DIR...]" >&2
  exit 2
fi
grade=$1
limit=${2:-1}
shift $(($# < 2 ? $# : 2))
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/case-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT
tables=("$@")
if ((${#tables[@]} == 0)); then
  tables=("$source"/tests/tables/shrink-*)
fi

# Prints the wall-clock seconds of one grading ($1: the folder, the rest:
# flags).
seconds() {
  local table=$1
  shift
  local TIMEFORMAT='%R'
  { time XDG_CACHE_HOME="$work/cache" "$grade" --time-limit "$limit" \
      --build-share "$source/tests/tables/sound" "$@" "$table" \
      </dev/null >/dev/null 2>&1; } 2>&1
}

printf '%-28s %8s %8s  %s\n' table plain cases 'test:length/replays'
for table in "${tables[@]}"; do
  seconds "$table" --no-cases >/dev/null
  plain=$(seconds "$table" --no-cases)
  with=$(seconds "$table" --json "$work/out.json")
  found=$(python3 -c '
import json, sys
for t in json.load(open(sys.argv[1]))["tests"]:
    c = t.get("extra_data", {}).get("case")
    if c:
        print("%s:%d/%d%s" % (t["name"].split()[1], len(c["operations"]),
              c["replays"], "" if c["minimal"] else "(bound)"), end=" ")
' "$work/out.json")
  printf '%-28s %8s %8s  %s\n' "$(basename "$table")" "$plain" "$with" "$found"
done
