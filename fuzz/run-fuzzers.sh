#!/usr/bin/env bash
# Fuzzes each libFuzzer target of build/fuzz for SECONDS (default 60) from a
# fixed seed, starting from a copy of its committed corpus, so the corpus in
# the repository never changes by itself. Any finding fails the script and
# leaves the failing input in the printed folder, to be minimised
# (-minimize_crash=1) and committed under fuzz/corpus as a regression input.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
work=$(mktemp -d)
mkdir -p "$work/art"
for target in table console; do
  cp -r "fuzz/corpus/$target" "$work/$target"
  log="$work/$target.log"
  status=0
  "./build/fuzz/fuzz/symtab_fuzz_$target" -seed=1 -max_total_time="$seconds" \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$work/art/" \
    "$work/$target" >"$log" 2>&1 || status=$?
  echo "-- $target"
  grep -E '^(stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)|Done )' "$log" || true
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/art")" ]; then
    tail -n 40 "$log"
    echo "fuzzing $target failed (status $status); inputs in $work/art"
    exit 1
  fi
done
rm -rf "$work"
