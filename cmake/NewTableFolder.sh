#!/bin/sh
# `make new-table DIR=dir`: runs GRADER --new-table on the folder, which the
# Makefile passes in SYMTAB_NEW_TABLE as typed, relative to the shell's
# folder where make was started (SYMTAB_CALLER_DIR, also under make -C).
#   NewTableFolder.sh GRADER
caller=$SYMTAB_CALLER_DIR
case $caller in
  /*) [ -d "$caller" ] || caller=$(pwd) ;;
  *) caller=$(pwd) ;;
esac
case $SYMTAB_NEW_TABLE in
  /*) folder=$SYMTAB_NEW_TABLE ;;
  *) folder=$caller/$SYMTAB_NEW_TABLE ;;
esac
exec "$1" --new-table "$folder"
