#!/bin/sh
# Builds TARGET (symtab or symtab-grade) on the table in FOLDER, in BUILD:
#   BuildTable.sh FOLDER BUILD SANITIZE TARGET
# Everything it writes goes to standard error, so that standard output is
# the program's alone. A folder without the table's two files gets one line
# and status 2; a failed step, the line of TableBuildStep.sh and status 1.
folder=$1
build=$2
sanitize=$3
target=$4
for file in SymbolTable.h SymbolTable.cpp; do
  if [ ! -f "$folder/$file" ]; then
    echo "symtab: the table folder $folder has no $file" >&2
    exit 2
  fi
done
if [ -n "$sanitize" ] && [ "$sanitize" != 0 ]; then
  sanitize=ON
else
  sanitize=OFF
fi
log=$(mktemp) || exit 1
if ! cmake -S "$(dirname "$0")/.." -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DSYMTAB_TABLE_DIR="$folder" -DSYMTAB_TABLE_SANITIZE="$sanitize" \
  >"$log" 2>&1; then
  echo "symtab: cannot set up a build on the table in $folder:" >&2
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
cmake --build "$build" --target "$target" --parallel 4 -- --quiet >&2
