#!/usr/bin/env bash
# The longer fuzzing campaign: every target of tests/fuzz for SECONDS (default 600) each, in
# parallel jobs, from its seeds and the corpus kept in build/fuzz/corpus/. Writes a table of
# the figures libFuzzer reports (executions, coverage edges and features, corpus size,
# findings) to standard output, in the form docs/FUZZING.md keeps.
#
# Usage: tools/fuzz/campaign.sh [SECONDS_EACH] [PARALLEL_TARGETS]   (defaults 600, 4)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-600}"
parallel="${2:-4}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null
mkdir -p build/fuzz/campaign

run_one() {
  local src="$1" seconds="$2" name short
  name=$(basename "$src" .cpp)
  short=${name%_fuzz}
  mkdir -p "build/fuzz/corpus/$short" "build/fuzz/findings/$short"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/tests/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -artifact_prefix="build/fuzz/findings/$short/" -print_final_stats=1 \
    "build/fuzz/corpus/$short" "tests/fuzz/seeds/$short" >"build/fuzz/campaign/$short.log" 2>&1 ||
    true
}
export -f run_one
ls tests/fuzz/*_fuzz.cpp | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} "$seconds"

printf '| target | executions | exec/s | coverage (edges) | features | corpus | findings |\n'
printf '|---|---:|---:|---:|---:|---:|---:|\n'
for src in tests/fuzz/*_fuzz.cpp; do
  short=$(basename "$src" _fuzz.cpp)
  log="build/fuzz/campaign/$short.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  last=$(grep -E '^#[0-9]+' "$log" | tail -n1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  found=$(find "build/fuzz/findings/$short" -type f | wc -l)
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$short" "${runs:-?}" "${speed:-?}" \
    "${cov:-?}" "${ft:-?}" "${corp:-?}" "$found"
done
