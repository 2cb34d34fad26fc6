#!/bin/sh
# `make run` and `make grade`, typed as the README has them (no -s, in the
# source tree), write the program's output alone: standard output is the
# golden transcript byte for byte and standard error is empty, the build's
# messages kept aside. With V=1 the build's messages reach standard error,
# without make's lines on the folders it enters;
# and a table that does not build shows the compiler's error, on standard
# error, with nothing on standard output.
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
  if ! grep -q "Built target symtab" "$work/$1.v.err" ||
    grep -q "Entering directory" "$work/$1.v.err"; then
    echo "make $1 V=1 did not show the build's messages alone:"
    head -10 "$work/$1.v.err"
    failed=1
  fi
done
# A folder whose table does not compile: `make run TABLE=` shows why.
mkdir -p "$work/broken" && cp "$source/tests/tables/sound/"* "$work/broken/" || exit 1
echo 'int broken = ;' >>"$work/broken/SymbolTable.cpp"
(cd "$source" && printf '3\n' |
  make run TABLE="$work/broken" >"$work/broken.out" 2>"$work/broken.err")
if [ -s "$work/broken.out" ] || ! grep -q "error: expected" "$work/broken.err" ||
  ! grep -q "does not build with the suite: compiling SymbolTable.cpp failed" "$work/broken.err"; then
  echo "make run on a table that does not compile: standard output"
  head -5 "$work/broken.out"
  echo "standard error"
  head -10 "$work/broken.err"
  failed=1
fi
exit "$failed"
