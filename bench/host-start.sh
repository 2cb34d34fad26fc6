#!/bin/sh
# A host's start per test against a fork server's (README, Speed): builds
# the sound table's host as the grader does, plain and sanitized, and
# bench/ForkOrExec.cpp with the same flags, then times ROUNDS starts of the
# host program against ROUNDS forks of a started process. The hosts run
# with the environment the launcher gives a sanitized host (LeakSanitizer
# on, then off), outside any sandbox: the filter and the box cost both ways alike.
#
#   bench/host-start.sh [ROUNDS]   (default 200; run from the source tree)
set -eu
rounds=${1:-200}
cxx=${CXX:-c++}
source=$(cd "$(dirname "$0")/.." && pwd)
table=$source/tests/tables/sound
host=$source/src/grader/host
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sanitizers="-g -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
for kind in plain sanitized; do
  flags="-std=c++17 -O2"
  [ "$kind" = sanitized ] && flags="$flags $sanitizers"
  # shellcheck disable=SC2086 # the flags are words
  $cxx $flags -iquote "$table" -I "$table" "$table"/*.cpp \
    "$host/TableHost.cpp" "$host/HostMain.cpp" -o "$work/host-$kind"
  # shellcheck disable=SC2086
  $cxx $flags "$source/bench/ForkOrExec.cpp" -o "$work/fork-or-exec-$kind"
done

echo "plain:"
env -i PATH=/usr/bin:/bin LC_ALL=C \
  "$work/fork-or-exec-plain" "$work/host-plain" "$rounds"
# Then without LeakSanitizer, to tell its check at exit from the start.
for leaks in 1 0; do
  echo "sanitized, detect_leaks=$leaks:"
  env -i PATH=/usr/bin:/bin LC_ALL=C \
    ASAN_OPTIONS=abort_on_error=1:detect_leaks=$leaks:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:abort_on_error=1:halt_on_error=1 \
    "$work/fork-or-exec-sanitized" "$work/host-sanitized" "$rounds"
done
