#!/bin/sh
# `make run` and `make grade`, typed as the README has them (no -s, in the
# source tree), write the program's output alone: standard output is the
# golden transcript byte for byte and standard error is empty, the build's
# messages kept aside. With V=1 the build's messages reach standard error.
#   MakeQuiet.sh SOURCE WORK
set -u
source=$1
work=$2
unset MAKEFLAGS MAKELEVEL MFLAGS V
rm -rf "$work" && mkdir -p "$work" || exit 1
failed=0
# target, its input and the output it must write, from tests/golden/
for row in "run sample.in sample.out" "grade grade.in grade.out"; do
  set -- $row
  (cd "$source" && make "$1" <"tests/golden/$2" >"$work/$1.out" 2>"$work/$1.err")
  if ! cmp -s "$work/$1.out" "$source/tests/golden/$3"; then
    echo "make $1: standard output is not tests/golden/$3:"
    diff "$source/tests/golden/$3" "$work/$1.out" | head -10
    failed=1
  fi
  if [ -s "$work/$1.err" ]; then
    echo "make $1 wrote to standard error:"
    head -10 "$work/$1.err"
    failed=1
  fi
  (cd "$source" && make "$1" V=1 <"tests/golden/$2" >/dev/null 2>"$work/$1.v.err")
  if ! grep -q "Built target symtab" "$work/$1.v.err"; then
    echo "make $1 V=1 did not show the build's messages:"
    head -10 "$work/$1.v.err"
    failed=1
  fi
done
exit "$failed"
