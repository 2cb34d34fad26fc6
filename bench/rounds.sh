# Sourced by the grading benchmarks: each of $modes timed $rounds times,
# round after round in turn so that a change of the machine's load falls on
# all alike, by the caller's time_one MODE (microseconds on standard
# output), into $times/MODE; and the median of such a file in milliseconds.

# A first run of each, untimed: it builds and caches what it needs.
run_rounds() {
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
}

median() {
  sort -n "$1" | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.1f", m / 1000 }'
}
