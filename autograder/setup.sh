#!/usr/bin/env bash
# For the autograding platform's throwaway image only: it installs packages as root.
#
# The autograder's image setup: run once, as root, on a fresh Ubuntu image,
# from the folder the bundle was unpacked in (/autograder/source). Installs
# a C++ compiler, CMake (3.25 or later; from pip where the image's is
# older), bubblewrap, libseccomp (for the table hosts' filter) and Python
# (for run_autograder's summary), then builds symtab-grade from the bundle's
# copy of symtab, so grading a submission starts at once.
#
# Anywhere else (a teacher's own machine, say) it changes nothing and says
# so, unless told to with --anywhere or SYMTAB_SETUP_ANYWHERE=yes: a
# system's packages are its owner's, not a bundle's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
anywhere=${SYMTAB_SETUP_ANYWHERE:-no}
[ "${1:-}" = --anywhere ] && anywhere=yes
if [ "$anywhere" != yes ] && [ "$here" != /autograder/source ]; then
  echo "setup.sh: this sets up the autograding platform's throwaway image" \
    "(run from /autograder/source), installing packages as root; here it" \
    "changes nothing. To run it here all the same: $0 --anywhere" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends g++ make cmake bubblewrap ca-certificates \
  python3 libseccomp-dev nlohmann-json3-dev

# CMake's version as a number: 3.25.1 is 325.
cmake_version() {
  cmake --version | sed -n '1s/^cmake version \([0-9]*\)\.\([0-9]*\).*/\1 \2/p' |
    { read -r major minor && echo $((major * 100 + minor)); }
}
if [ "$(cmake_version)" -lt 325 ]; then
  apt-get install -y --no-install-recommends python3-pip
  pip3 install 'cmake>=3.25'
  hash -r
fi

# The user a table's build and tests run as where bubblewrap cannot start
# (symtab-grade falls back to nobody without it): no home, no login, a group
# of its own.
if ! id symtab-table >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin symtab-table
fi
bash "$here/run_autograder" --build-only
