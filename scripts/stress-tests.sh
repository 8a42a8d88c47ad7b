#!/usr/bin/env bash
# Runs the test layers again and again on a small machine's worth of CPUs, to find the tests
# whose outcome depends on how fast the machine is.
#
#   bash scripts/stress-tests.sh [--cpus LIST] [--default N] [--asan N] [--tsan N] [--windows N]
#
# Each run is pinned to the CPUs in LIST (taskset's list, "0,1" unless told) with as many test
# jobs as there are CPUs in it, as a two-core CI machine would run it. The defaults are 10 runs
# of the default preset and 3 each of the sanitizer presets and the Windows step. The builds
# are made (or brought up to date) first, on every CPU. Every run's output is kept in
# build/stress/<layer>-<n>.log; the script ends with one line per layer and a summary
# "N passed, N failed" counting runs, and fails when any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

cpus=0,1
declare -A runs=([default]=10 [asan]=3 [tsan]=3 [windows]=3)
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --default | --asan | --tsan | --windows) runs[${1#--}]=$2; shift 2 ;;
    *) echo "stress-tests.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
jobs=$(taskset -c "$cpus" nproc)

bash scripts/install-deps.sh
all=$(nproc)
for preset in default asan tsan; do
  [ "${runs[$preset]}" -gt 0 ] || continue
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$all"
done

out=build/stress
mkdir -p "$out"
passed=0 failed=0
summary=()
for layer in default asan tsan windows; do
  n=${runs[$layer]}
  [ "$n" -gt 0 ] || continue
  ok=0
  for i in $(seq 1 "$n"); do
    log="$out/$layer-$i.log"
    case "$layer" in
      default) cmd=(ctest --preset default -j"$jobs") ;;
      asan) cmd=(env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
                 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --preset asan -j"$jobs") ;;
      tsan) cmd=(env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
                 ctest --preset tsan -j"$jobs") ;;
      # The Windows step takes its job count from nproc, which the pinning narrows.
      windows) cmd=(bash scripts/test-windows.sh) ;;
    esac
    if taskset -c "$cpus" "${cmd[@]}" >"$log" 2>&1; then
      ok=$((ok + 1))
      echo "stress: $layer run $i of $n passed"
    else
      echo "stress: $layer run $i of $n FAILED ($log):"
      grep -E '^\s*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)' "$log" || true
    fi
  done
  passed=$((passed + ok))
  failed=$((failed + n - ok))
  summary+=("stress: $layer: $ok of $n runs passed on CPUs $cpus")
done
printf '%s\n' "${summary[@]}"
echo "stress: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
