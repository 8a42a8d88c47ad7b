#!/usr/bin/env bash
# Installs what is missing, checks formatting and clang-tidy (scripts/lint.sh), builds the
# release-with-debug-info and the sanitizer builds, and runs every test: all layers on the
# release-with-debug-info build, then the package layer (scripts/package.sh makes the released
# program and its Debian package, which is checked and run, and the release recipe signs it with
# throw-away keys), then the unit and integration layers again under AddressSanitizer and
# UndefinedBehaviorSanitizer with leak checks, and under ThreadSanitizer (those builds leave out
# the desktop backend and the layers that need a display), then the parsers' fuzz targets briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Formatting and clang-tidy first: seconds when little changed, before the long builds.
bash scripts/lint.sh

jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"
ctest --preset package

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j"$jobs"

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --preset tsan -j"$jobs"

# The parsers' fuzz targets, a few seconds each (tools/fuzz/campaign.sh runs them longer).
bash scripts/fuzz.sh 5

# The platform-neutral core cross-built for Windows and tested under Wine.
bash scripts/test-windows.sh
