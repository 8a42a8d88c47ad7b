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

# Start at login refuses a program that lies in a temporary folder (it would vanish, or make
# that folder permanent), so the start-at-login tests cannot pass from a checkout there: said
# now rather than after the builds.
for tmp in /tmp /var/tmp /dev/shm "${TMPDIR:-}" "${XDG_RUNTIME_DIR:-}"; do
  tmp=${tmp%/}
  if [ -n "$tmp" ] && case "$PWD/" in "$tmp"/*) true ;; *) false ;; esac; then
    echo "test.sh: this checkout lies in the temporary folder $tmp, where start at login refuses" \
      "the program by design; clone it elsewhere to run the tests" >&2
    exit 1
  fi
done

bash scripts/install-deps.sh

# The Windows step's packages and C libraries (built from Debian's source packages, minutes of
# compiling on a clean clone) are made beside the Linux builds and tests, which do not use them;
# the Windows step at the end waits for them and stops when they failed.
mkdir -p build
windows_deps_log=build/windows-deps.log
(bash scripts/install-deps-windows.sh && bash scripts/windows-deps.sh build/windows/deps) \
  >"$windows_deps_log" 2>&1 &
windows_deps=$!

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

# The program cross-built for Windows and tested under Wine.
if ! wait "$windows_deps"; then
  cat "$windows_deps_log" >&2
  echo "test.sh: the Windows step's packages or libraries could not be made" >&2
  exit 1
fi
bash scripts/test-windows.sh
