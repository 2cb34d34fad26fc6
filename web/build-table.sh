#!/bin/sh
# `make web-build TABLE=dir` (and `make web TABLE=dir`): builds the page on
# the table in the folder (see cmake/TableFolder.sh) into
# build/web-table/HASH/site, HASH a checksum of the folder's absolute name,
# never over the page of symtab's own table. Every .cpp of the folder is
# compiled to a WebAssembly object and linked with the page's binding for
# any table (web/binding/TableBinding.cpp) and the grader's code it runs,
# but a file whose object defines main, which symtab-page-build leaves out
# by the grader's own rule, with the grader's line. The page's sources read
# the chains through the layout the grader reads (symtab-page-build runs
# the grader's reader), and table.json says why where it cannot. The folder's name is only ever an
# argument, never a command. Prints the site's folder on standard output;
# everything else goes to standard error. A folder without the table's two
# files gets one line and status 2; a table that does not build, the
# compiler's messages, a line and status 1.
#
# Installed (share/symtab/web, run by `symtab-grade --page DIR`), the
# sources it compiles lie beside it in src/, and the caller names the
# builder (SYMTAB_PAGE_BUILDER), the folder of the work (SYMTAB_PAGE_WORK,
# HASH under it) and, if it likes, the site's folder (SYMTAB_PAGE_SITE).
web=$(cd "$(dirname "$0")" && pwd)
if [ -d "$web/src" ]; then
  sources=$web/src
else
  sources=$(cd "$web/.." && pwd)/src
fi
. "$web/../cmake/TableFolder.sh"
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
work=${SYMTAB_PAGE_WORK:-build/web-table}/$hash
out=${SYMTAB_PAGE_SITE:-$work/site}
objects=$work/objects
rm -rf "$objects" && mkdir -p "$out" "$objects" || exit 1
rm -f "$out/symtab.mjs" "$out/symtab.wasm"

doesNotBuild() {
  echo "symtab: the table in $folder does not build for the page" >&2
  exit 1
}

# Every compile reads the table's header, so each runs as a host's build
# does: on a copy of the folder (and of the shared one, SHARE=), in the
# grader's build box, under its limits (SYMTAB_PAGE_CPU_LIMIT seconds of
# CPU a compiler, 60 unless set).
# It prints each object to link, the page's own first. The table's
# hashFunction is also built and run natively, in the same box, and its
# buckets for the page's probe keys written into table.json, which the page
# compares with the buckets it gives there (web/binding/HashProbe.h).
builder=${SYMTAB_PAGE_BUILDER:-build/default/symtab-page-build}
set --
if [ -n "$SYMTAB_PAGE_SHARE" ]; then
  case $SYMTAB_PAGE_SHARE in
    /*) set -- --share "$SYMTAB_PAGE_SHARE" ;;
    *) set -- --share "$caller/$SYMTAB_PAGE_SHARE" ;;
  esac
fi
listing=$work/objects.txt
facts=$work/table.json
# shellcheck disable=SC2086 # the limit's flag is two words or none
if ! "$builder" ${SYMTAB_PAGE_CPU_LIMIT:+--cpu-limit "$SYMTAB_PAGE_CPU_LIMIT"} \
  "$@" --table "$folder" --work "$objects" --nm emnm --facts "$facts" \
  --ours "$sources" --ours "$web/binding" \
  --source "$web/binding/TableBinding.cpp" \
  --source "$web/binding/GlibcRand.cpp" \
  --source "$web/binding/PageGrader.cpp" \
  --source "$sources/grader/host/TableHost.cpp" \
  --source "$sources/grader/host/HostServe.cpp" \
  --source "$sources/grader/run/ReplyCheck.cpp" \
  --source "$sources/grader/report/ChainCheck.cpp" \
  --source "$sources/grader/run/RemoteTable.cpp" \
  --source "$sources/console/ConsoleCommands.cpp" \
  --probe "$web/binding/HashProbeMain.cpp" --native c++ \
  --native -std=c++17 --native -O1 --native -I"$sources/grader" \
  -- em++ -std=c++17 -O2 -I"$sources/grader" -I"$sources/console" \
  -fexceptions >"$listing"; then
  doesNotBuild
fi
# The objects, as arguments: a name with blanks stays one.
set --
tab=$(printf '\t')
while IFS=$tab read -r object _; do
  set -- "$@" "$object"
done <"$listing"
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
cp "$web"/site/* "$out/" || exit 1
# The page says whose table it shows, and what of it the grader cannot read.
cp "$facts" "$out/table.json" || exit 1
printf '%s\n' "$out"
