#!/bin/sh
# Runs one compile or link step of a build on a table from another folder
# (see TableUnderTest.cmake): TableBuildStep.sh FOLDER COMMAND... When the
# step fails, one line names the folder and the step, before the compiler's
# own messages, which are otherwise passed on as they are.
folder=${SYMTAB_TABLE_NAME:-$1}
shift
what=
previous=
for arg in "$@"; do
  case $previous in
    -c) what="compiling $(basename "$arg")" ;;
    -o) [ -z "$what" ] && what="linking $(basename "$arg")" ;;
  esac
  previous=$arg
done
log=$(mktemp) || exit 1
"$@" >"$log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  echo "symtab: the table in $folder does not build with the suite:" \
    "${what:-a build step} failed" >&2
fi
cat "$log" >&2
rm -f "$log"
exit "$status"
