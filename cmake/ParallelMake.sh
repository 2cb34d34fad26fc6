#!/bin/sh
# The make program of the presets' builds (CMAKE_MAKE_PROGRAM). A build
# preset can name a fixed number of jobs or none, and `cmake --build` with
# none runs make serially; so this runs make with one job per core of the
# machine it runs on, unless the caller chose: a -j on the command line
# (`cmake --build -j N`, or CMAKE_BUILD_PARALLEL_LEVEL in the environment,
# which cmake turns into -j N) or an outer make's -j in MAKEFLAGS (the
# Makefile's recipes pass their jobserver on).
for arg in "$@"; do
  case $arg in
    -j* | --jobs*) exec make "$@" ;;
  esac
done
case " $MAKEFLAGS" in
  *" -j"* | *" --jobs"*) exec make "$@" ;;
esac
exec make -j"$(nproc 2>/dev/null || echo 1)" "$@"
