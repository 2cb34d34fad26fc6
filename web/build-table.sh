#!/bin/sh
# `make web-build TABLE=dir` (and `make web TABLE=dir`): builds the page on
# the table in the folder (see cmake/TableFolder.sh) into
# build/web-table/HASH/site, HASH a checksum of the folder's absolute name,
# never over the page of symtab's own table. Every .cpp of the folder is
# compiled to WebAssembly against the page's binding for any table
# (web/binding/TableBinding.cpp), but a file that defines main, which the
# grader leaves out too, by a simpler test: a line that starts a definition
# `int main(`. The folder's name is only ever an argument, never a command.
# Prints the site's folder on standard output; everything else goes to
# standard error. A folder without the table's two files gets one line and
# status 2; a table that does not build, the compiler's messages, a line
# and status 1.
. "$(dirname "$0")/../cmake/TableFolder.sh"
[ -d "$folder" ] || exit 2
for file in SymbolTable.h SymbolTable.cpp; do
  if [ ! -f "$folder/$file" ]; then
    echo "symtab: the table folder $folder has no $file" >&2
    exit 2
  fi
done
command -v em++ >/dev/null || {
  echo "make web needs Debian's emscripten: apt-get install emscripten" >&2
  exit 1
}
hash=$(printf '%s' "$folder" | cksum | cut -d' ' -f1)
out=build/web-table/$hash/site
mkdir -p "$out" || exit 1
# The sources, as arguments: a name with blanks or a newline stays one.
set --
for source in "$folder"/*.cpp; do
  [ -f "$source" ] || continue
  if grep -Eq '^[[:space:]]*(int|auto)[[:space:]]+main[[:space:]]*\(' "$source"; then
    echo "symtab: left out of the page, it defines main: ${source##*/}" >&2
    continue
  fi
  set -- "$@" "$source"
done
rm -f "$out/symtab.mjs" "$out/symtab.wasm"
if ! NODE_PATH=/usr/share/nodejs em++ -std=c++17 -O2 -I"$folder" \
  -Isrc/grader -Isrc/console -fexceptions --bind -sMODULARIZE -sEXPORT_ES6 \
  -sENVIRONMENT=web,worker -sALLOW_MEMORY_GROWTH -sMAXIMUM_MEMORY=1gb \
  -sINCOMING_MODULE_JS_API=[instantiateWasm] \
  web/binding/TableBinding.cpp web/binding/GlibcRand.cpp \
  src/grader/report/ChainCheck.cpp src/console/ConsoleCommands.cpp \
  web/binding/PageGrader.cpp src/grader/run/RemoteTable.cpp "$@" -o "$out/symtab.mjs" >&2; then
  rm -f "$out/symtab.mjs" "$out/symtab.wasm"
  echo "symtab: the table in $folder does not build for the page" >&2
  exit 1
fi
cp web/site/* "$out/" || exit 1
# The page says whose table it shows.
printf '%s\n' '{"student": true}' >"$out/table.json" || exit 1
printf '%s\n' "$out"
