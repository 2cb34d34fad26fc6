#!/bin/sh
# Writes the autograder bundle: a zip of setup.sh, run_autograder, its
# settings.conf and symtab's sources (the files git tracks, as they are in
# the working tree) in symtab/. The bundle carries sources, not a built package, since the
# platform's image is some Ubuntu whose compiler and C library need not be
# this machine's; setup.sh builds them there once.
#   bundle.sh SOURCE OUT.zip
set -eu
source=$(cd "$1" && pwd)
out=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/symtab"
cd "$source"
git ls-files -z | (cd "$source" && xargs -0 cp --parents -t "$stage/symtab" --)
cp autograder/setup.sh autograder/run_autograder autograder/settings.conf \
  "$stage/"
chmod 755 "$stage/setup.sh" "$stage/run_autograder"
case $out in
  /*) ;;
  *) out=$source/$out ;;
esac
mkdir -p "$(dirname "$out")"
rm -f "$out"
cd "$stage"
cmake -E tar cf "$out" --format=zip setup.sh run_autograder settings.conf \
  symtab
