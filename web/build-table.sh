#!/bin/sh
# `make web-build TABLE=dir` (and `make web TABLE=dir`): builds the page on
# the table in the folder (see cmake/TableFolder.sh) into
# build/web-table/HASH/site, HASH a checksum of the folder's absolute name,
# never over the page of symtab's own table. Every .cpp of the folder is
# compiled to a WebAssembly object and linked with the page's binding for
# any table (web/binding/TableBinding.cpp) and the grader's code it runs,
# but a file whose object defines main, which the grader leaves out by the
# same rule, with the grader's line. The folder's name is only ever an
# argument, never a command. Prints the site's folder on standard output;
# everything else goes to standard error. A folder without the table's two
# files gets one line and status 2; a table that does not build, the
# compiler's messages, a line and status 1.
. "$(dirname "$0")/../cmake/TableFolder.sh"
[ -d "$folder" ] || exit 2
for file in SymbolTable.h SymbolTable.cpp; do
  if [ ! -f "$folder/$file" ]; then
    echo "symtab: the table folder $folder has no $file" >&2
    exit 2
  fi
done
if ! command -v em++ >/dev/null || ! command -v emnm >/dev/null; then
  echo "make web needs Debian's emscripten: apt-get install emscripten" >&2
  exit 1
fi
hash=$(printf '%s' "$folder" | cksum | cut -d' ' -f1)
out=build/web-table/$hash/site
objects=build/web-table/$hash/objects
rm -rf "$objects" && mkdir -p "$out" "$objects" || exit 1
rm -f "$out/symtab.mjs" "$out/symtab.wasm"

doesNotBuild() {
  echo "symtab: the table in $folder does not build for the page" >&2
  exit 1
}

# Compiles $1 into the object $2. Objects are named by number, so that a
# source's name never has to make a file name.
compile() {
  NODE_PATH=/usr/share/nodejs em++ -std=c++17 -O2 -I"$folder" -Isrc/grader \
    -Isrc/console -fexceptions -c "$1" -o "$2" >&2
}

# Whether the object $1 defines main: em++ names `int main()` main and
# __original_main, `int main(int, char**)` main, and newer versions
# __main_argc_argv.
definesMain() {
  emnm --defined-only -j "$1" | grep -Eqx 'main|__original_main|__main_argc_argv'
}

# A name as the grader's lines show one: tab, line feed and the other
# control bytes escaped.
shown() {
  printf '%s' "$1" | od -An -v -tu1 | LC_ALL=C awk '{
    for (i = 1; i <= NF; i++) {
      b = $i
      if (b == 10) printf "\\n"
      else if (b == 9) printf "\\t"
      else if (b < 32 || b == 127) printf "\\x%02x", b
      else printf "%c", b
    }
  }'
}

# The page's own sources at once, each compiler's messages kept apart and
# then shown in order.
n=0
jobs=
for source in web/binding/TableBinding.cpp web/binding/GlibcRand.cpp \
  web/binding/PageGrader.cpp src/grader/host/TableHost.cpp \
  src/grader/run/ReplyCheck.cpp src/grader/report/ChainCheck.cpp \
  src/grader/run/RemoteTable.cpp src/console/ConsoleCommands.cpp; do
  n=$((n + 1))
  compile "$source" "$objects/$n.o" 2>"$objects/$n.log" &
  jobs="$jobs $!"
done
pageObjects=$n
built=true
for job in $jobs; do
  wait "$job" || built=false
done
n=0
while [ "$n" -lt "$pageObjects" ]; do
  n=$((n + 1))
  cat "$objects/$n.log" >&2
done
$built || doesNotBuild
# The folder's own objects, as arguments: a name with blanks or a newline
# stays one.
set --
leftOut=
count=0
for source in "$folder"/*.cpp; do
  [ -f "$source" ] || continue
  n=$((n + 1))
  compile "$source" "$objects/$n.o" || doesNotBuild
  if definesMain "$objects/$n.o"; then
    leftOut="$leftOut${leftOut:+, }$(shown "${source##*/}")"
    count=$((count + 1))
    continue
  fi
  set -- "$@" "$objects/$n.o"
done
if [ "$count" -gt 0 ]; then
  [ "$count" -eq 1 ] && verb="it defines" || verb="they define"
  printf 'symtab: not compiled, since %s main: %s\n' "$verb" "$leftOut" >&2
fi
n=0
while [ "$n" -lt "$pageObjects" ]; do
  n=$((n + 1))
  set -- "$objects/$n.o" "$@"
done
# Links the objects into the module $1 (symtab or symtab-checked) in the
# site, with the flags that follow it.
link() {
  module=$1
  shift
  NODE_PATH=/usr/share/nodejs em++ -O2 -fexceptions --bind -sMODULARIZE \
    -sEXPORT_ES6 -sENVIRONMENT=web,worker -sALLOW_MEMORY_GROWTH \
    -sMAXIMUM_MEMORY=1gb '-sINCOMING_MODULE_JS_API=[instantiateWasm]' \
    -sDYNAMIC_EXECUTION=0 "$@" -o "$out/$module.mjs" >&2
}
rm -f "$out/symtab-checked.mjs" "$out/symtab-checked.wasm"
# The page's table runs at full speed. The grading suite runs on a module
# that checks every load and store (SAFE_HEAP), so that one through a null
# pointer traps, as it crashes natively, rather than reading WebAssembly's
# address 0: its report is then the grader's.
if ! link symtab "$@" || ! link symtab-checked -sSAFE_HEAP "$@"; then
  rm -f "$out/symtab.mjs" "$out/symtab.wasm" "$out/symtab-checked.mjs" \
    "$out/symtab-checked.wasm"
  doesNotBuild
fi
cp web/site/* "$out/" || exit 1
# The page says whose table it shows.
printf '%s\n' '{"student": true}' >"$out/table.json" || exit 1
printf '%s\n' "$out"
