#!/usr/bin/env bash
# Builds the parsers' libFuzzer targets (CMake preset "fuzz": clang, -fsanitize=fuzzer with the
# address and undefined-behaviour sanitizers) and runs each for a few seconds from its seeds
# (tests/fuzz/seeds/<name>/, cases taken from the tests' tables). A crash, a leak, a hang
# (over 10 s on one input) or a broken property stops the run with libFuzzer's report; the
# input that did it is kept in build/fuzz/findings/<name>/.
#
# Usage: scripts/fuzz.sh [SECONDS_EACH]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-5}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null

status=0
for src in tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  seeds="tests/fuzz/seeds/${name%_fuzz}"
  corpus="build/fuzz/corpus/${name%_fuzz}"
  findings="build/fuzz/findings/${name%_fuzz}"
  mkdir -p "$corpus" "$findings"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/tests/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" "$seeds" \
    >"build/fuzz/$name.log" 2>&1; then
    echo "[fuzz] $name: FAILED" >&2
    tail -n 40 "build/fuzz/$name.log" >&2
    status=1
  else
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/$name.log")
    echo "[fuzz] $name: ok (${runs:-?} runs)"
  fi
done
exit "$status"
