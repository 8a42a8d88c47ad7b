#!/usr/bin/env bash
# Installs what is missing, builds the release-with-debug-info and the sanitizer builds, and
# runs every test: all layers on the release-with-debug-info build, then the package layer
# (scripts/package.sh makes the released program and its Debian package, which is checked and
# run, and the release recipe signs it with throw-away keys), then the unit and integration
# layers again under AddressSanitizer and UndefinedBehaviorSanitizer (that build leaves out the
# desktop backend and the layers that need a display).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"
ctest --preset package

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
# Leak checking is off: the sequence tests park their in-memory applications for good, because
# detached tasks stay asleep on virtual time until the process ends.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j"$jobs"
