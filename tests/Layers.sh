#!/bin/sh
# The grader's folders use each other in one order (docs/design.md, The layers):
# a folder includes only from the folders it may use. A new include across
# the layers fails here, not in a reader's head.
# usage: Layers.sh SOURCE
grader=$1/src/grader
status=0
allowed() {
  case $1 in
    text | sys | host) echo "" ;;
    launcher | build) echo "sys text" ;;
    report) echo "host text" ;;
    run) echo "sys host launcher report text" ;;
    class) echo "sys build report run text" ;;
    page) echo "sys build text" ;;
  esac
}
for folder in text sys host launcher report build run class page; do
  may=$(allowed "$folder")
  for used in $(grep -rhoE '#include "[a-z]+/' "$grader/$folder" |
    sed -E 's/#include "([a-z]+)\//\1/' | sort -u); do
    [ "$used" = "$folder" ] && continue
    case " $may " in
      *" $used "*) ;;
      *)
        echo "src/grader/$folder includes from $used/:"
        grep -rnE "#include \"$used/" "$grader/$folder" | sed "s|^$1/||"
        status=1
        ;;
    esac
  done
done
exit $status
