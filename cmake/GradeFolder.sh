#!/bin/sh
# `make grade TABLE=dir`: runs GRADER [FLAGS...] on the folder, given to it
# as one argument (see TableFolder.sh), with --sanitize for SANITIZE=1.
#   GradeFolder.sh GRADER [FLAGS...]
. "$(dirname "$0")/TableFolder.sh"
grader=$1
shift
if [ -n "$SYMTAB_SANITIZE" ]; then
  set -- --sanitize "$@"
fi
exec "$grader" "$@" "$folder"
