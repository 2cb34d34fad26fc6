#!/bin/sh
# `make run TABLE=dir`: builds TARGET (symtab or symtab-grade) on the table
# in the folder (see TableFolder.sh), then runs it:
#   BuildTable.sh TARGET [ARGS...]
# The build folder is build/table/HASH, HASH a checksum of the folder's
# absolute name, and CMake sees the folder only through the symbolic link
# build/table/HASH/table, so no name, however long or odd, reaches a
# generated Makefile. Standard output is the program's alone: the build's
# messages are kept aside and shown on standard error when the build fails
# or warns (a warning is the table's own, which its writer wants to see),
# and as they come under SYMTAB_VERBOSE (make's V=1). A folder without the
# table's two files gets one line and status 2; a failed step, the line of
# TableBuildStep.sh and status 1.
. "$(dirname "$0")/TableFolder.sh"
target=$1
shift
for file in SymbolTable.h SymbolTable.cpp; do
  if [ ! -f "$folder/$file" ]; then
    echo "symtab: the table folder $folder has no $file" >&2
    exit 2
  fi
done
if [ -n "$SYMTAB_SANITIZE" ]; then
  sanitize=ON
else
  sanitize=OFF
fi
hash=$(printf '%s' "$folder" | cksum | cut -d' ' -f1)
build=build/table/$hash
[ "$sanitize" = ON ] && build=$build-sanitize
mkdir -p "$build" || exit 1
# The link follows the folder should the same checksum name another one.
rm -f "$build/table"
ln -s "$folder" "$build/table" || exit 1
# TableBuildStep.sh names the folder as typed in its message.
SYMTAB_TABLE_NAME=$folder
export SYMTAB_TABLE_NAME
log=$(mktemp) || exit 1
if ! cmake -S "$(dirname "$0")/.." -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DSYMTAB_TABLE_DIR="$(pwd -P)/$build/table" -DSYMTAB_TABLE_SANITIZE="$sanitize" \
  >"$log" 2>&1; then
  echo "symtab: cannot set up a build on the table in $folder:" >&2
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
if [ -n "$SYMTAB_VERBOSE" ]; then
  rm -f "$log"
  cmake --build "$build" --target "$target" --parallel 4 >&2 || exit 1
else
  if ! cmake --build "$build" --target "$target" --parallel 4 -- --quiet \
    >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  grep -q 'warning:' "$log" && cat "$log" >&2
  rm -f "$log"
fi
exec "./$build/$target" "$@"
