#!/bin/sh
# The build step of `make run` and `make grade`: configures the default
# preset and builds TARGET, with every message the two write kept aside and
# shown on standard error only when a step fails, so that the terminal holds
# the program's output alone. SYMTAB_VERBOSE (make's V=1) passes the messages
# on to standard error as they come.
#   QuietBuild.sh TARGET...
if [ -n "$SYMTAB_VERBOSE" ]; then
  cmake --preset default >&2 && cmake --build --preset default --target "$@" >&2
  exit
fi
log=$(mktemp) || exit 1
if cmake --preset default >"$log" 2>&1 &&
  cmake --build --preset default --target "$@" >>"$log" 2>&1; then
  rm -f "$log"
  exit 0
fi
echo "symtab: the build of $* failed; its messages:" >&2
cat "$log" >&2
rm -f "$log"
exit 1
