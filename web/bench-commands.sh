#!/bin/sh
# The page's command-and-redraw figures (web/test/speed.test.mjs) in
# headless Chromium, on symtab's own page and on the page built on a
# folder's table (make web-build TABLE=dir; default symtab's own table,
# src/table, built as a student's would be), which runs in a worker and is
# sent what each command changed. Run from the repository's top:
#   sh web/bench-commands.sh [DIR]
# A benchmark, not a test: the figures are printed and nothing is judged.
set -e
table=${1:-src/table}
make -s web-build >&2
student=$(make -s web-build TABLE="$table")
cd web
npm ci --no-audit --no-fund >/dev/null
for site in ../build/web/site "../$student"; do
  echo "== $site"
  SYMTAB_WEB_SITE="$PWD/$site" node --test test/speed.test.mjs |
    sed -n 's/^# \(M = .*\)/\1/p'
done
