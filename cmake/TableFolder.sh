# Sourced by BuildTable.sh and GradeFolder.sh: sets `folder` to the table
# folder of `make run|grade TABLE=dir`, which the Makefile passes in
# SYMTAB_TABLE, taken as typed, relative to SYMTAB_CALLER_DIR (the shell's
# folder where make was started, also under make -C). The folder is absolute,
# so a name that starts with '-' is never read as a flag.
caller=$SYMTAB_CALLER_DIR
case $caller in
  /*) [ -d "$caller" ] || caller=$(pwd) ;;
  *) caller=$(pwd) ;;
esac
# A program that starts make in a folder of its own without a shell (CMake's
# execute_process, say) leaves PWD as its own caller had it: then the name is
# taken relative to make's folder, where it is found there only.
case $SYMTAB_TABLE in
  /*) folder=$SYMTAB_TABLE ;;
  *) folder=$caller/$SYMTAB_TABLE
     if [ ! -e "$folder" ] && [ -e "$(pwd)/$SYMTAB_TABLE" ]; then
       folder=$(pwd)/$SYMTAB_TABLE
     fi ;;
esac
if [ ! -d "$folder" ]; then
  # The one name make cannot pass as typed.
  echo "symtab: no folder $folder (make drops blanks at the start of" \
    "TABLE=; for such a name, run build/default/symtab-grade DIR)" >&2
fi
