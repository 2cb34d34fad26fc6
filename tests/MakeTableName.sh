#!/bin/sh
# `make run TABLE=dir` and `make grade TABLE=dir` with folder names that a
# shell or make would read as code: each name is copied the sound table,
# named relative to the folder make is started from (under make -C), and
# must reach the program as itself, with no file appearing anywhere.
#   MakeTableName.sh SOURCE WORK run|grade
set -u
source=$1
work=$2
target=$3
unset MAKEFLAGS MAKELEVEL MFLAGS
rm -rf "$work"
mkdir -p "$work/from" || exit 1
long=$(printf '%0250d' 0 | tr 0 x)
newline='new
line'
failed=0
for name in "my table q';touch pwned;'q m\$(shell touch pwned)m \`touch pwned\` a;b \$HOME" \
  "$newline" "-leading" "$long"; do
  mkdir -p "$work/$name" && cp "$source/tests/tables/sound/"* "$work/$name/" || exit 1
  if [ "$target" = run ]; then
    out=$(cd "$work/from" && printf '3\napple 5\n' |
      make -s --no-print-directory -C "$source" run TABLE="../$name" 2>"$work/err")
    expected='Bucket #2| apple:5'
  else
    out=$(cd "$work/from" && make -s --no-print-directory -C "$source" grade \
      TABLE="../$name" ARGS="--time-limit 5" </dev/null 2>"$work/err")
    expected='Your preliminary score is 100 '
  fi
  if ! printf '%s\n' "$out" | grep -q "$expected"; then
    echo "make $target with the folder '$name' gave:"
    printf '%s\n' "$out" | tail -5
    cat "$work/err"
    failed=1
  fi
done
found=$(find "$work" "$source" -name pwned)
if [ -n "$found" ]; then
  echo "a name was run: $found"
  failed=1
fi
[ "$(ls -A "$work/from")" = "" ] || { echo "files in the caller's folder"; failed=1; }
exit "$failed"
