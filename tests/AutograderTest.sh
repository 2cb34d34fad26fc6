#!/bin/sh
# The autograder bundle as the platform uses it: unpacked into ROOT/source,
# then run_autograder run against a made-up ROOT for a sound, a failing and
# a non-building submission; each results.json must carry its score.
#   AutograderTest.sh SOURCE WORK PYTHON
set -u
source=$1
work=$2
python=$3
rm -rf "$work"
mkdir -p "$work" || exit 1
sh "$source/autograder/bundle.sh" "$source" "$work/autograder.zip" || exit 1
failed=0
# One unpacked bundle, so symtab is built once.
mkdir -p "$work/root/source" &&
  (cd "$work/root/source" && cmake -E tar xf "$work/autograder.zip") || exit 1
for case in sound=100=built null-deref=77=built misnamed-method=0=failed; do
  table=${case%%=*}
  rest=${case#*=}
  score=${rest%%=*}
  build=${rest#*=}
  root=$work/root
  rm -rf "$root/submission" "$root/results"
  mkdir -p "$root/submission"
  # The faulty tables are the sound one with a fault: they include ../sound,
  # which no build can reach, so the submission gets it in their place.
  for file in "$source/tests/tables/$table/"*; do
    awk -v sound="$source/tests/tables/sound/" '
      /^#include "\.\.\/sound\// {
        name = $2; gsub(/"|\.\.\/sound\//, "", name)
        while ((getline line < (sound name)) > 0) print line
        next
      }
      { print }' "$file" >"$root/submission/${file##*/}" || exit 1
  done
  AUTOGRADER_ROOT=$root XDG_CACHE_HOME=$work/cache \
    "$root/source/run_autograder" </dev/null >"$work/$table.out" 2>"$work/$table.err"
  if ! "$python" - "$root/results/results.json" "$score" "$build" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
score, build = int(sys.argv[2]), sys.argv[3]
assert doc["score"] == score, f"score {doc['score']}, not {score}"
assert doc["extra_data"]["build"] == build, doc["extra_data"]
assert len(doc["tests"]) == 15
assert sum(t["score"] for t in doc["tests"]) == score
PY
  then
    echo "$table: results.json is not as expected; run_autograder said:"
    cat "$work/$table.err"
    failed=1
  fi
done
exit "$failed"
