#!/usr/bin/env bash
# Start-up time to the loading page painted, and memory after 10 s idle, of zelvio-drive and of
# the bare WebKitGTK reference window showing the same page, measured in the same run.
#   tests/run-x11.sh bash bench/startup_memory.sh <build dir> [runs]
# Start-up: from the launch to the first frame in which the page's background (#f5f5f7) is on
# screen (bench/paint_probe polls the pixel every millisecond). Memory: the proportional set size
# (PSS) of the process and all its descendants (the engine's web and network processes).
set -euo pipefail
BUILD="${1:?build dir}"
RUNS="${2:-5}"
SRC="$(cd "$(dirname "$0")/.." && pwd)"
PAGE="$SRC/app/loading_page/index.html"
WORK="${ZELVIO_TEST_WORK:?run under tests/run-x11.sh}"

# The service's host resolves to a loopback port that accepts and never answers (in a private
# mount namespace; needs root), so the app keeps showing its loading page as the bare window does.
if [ -z "${ZELVIO_BENCH_NS:-}" ]; then
  cp /etc/hosts "$WORK/hosts"
  printf '127.0.0.1 www.zelvio.com downloads.zelvio.app\n' >>"$WORK/hosts"
  export ZELVIO_BENCH_NS=1
  exec unshare -m --propagation private bash -c \
    "mount --bind '$WORK/hosts' /etc/hosts; exec bash '$0' '$BUILD' '$RUNS'"
fi
/usr/bin/python3 -c '
import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 443)); s.listen(64); held = []
while True: held.append(s.accept()[0])' &
HOLD=$!
trap 'kill $HOLD 2>/dev/null || true' EXIT

mono_ms() { /usr/bin/python3 -c 'import time; print(int(time.monotonic()*1000))'; }

pss_tree_kb() {
  local root=$1 total=0 pid
  local pids="$root $(pgrep -P "$root" || true)"
  for pid in $pids; do
    for child in $(pgrep -P "$pid" || true); do pids="$pids $child"; done
  done
  for pid in $(echo "$pids" | tr ' ' '\n' | sort -u); do
    [ -r "/proc/$pid/smaps_rollup" ] || continue
    total=$((total + $(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")))
  done
  echo "$total"
}

# One measurement: prints "<ms to paint> <pss kB after 10 s>".
measure() {
  local start pid ms pss
  start=$(mono_ms)
  "$@" >/dev/null 2>&1 &
  pid=$!
  ms=$("$BUILD/bench/paint_probe" 300 300 f5f5f7 "$start" 30000 || echo "nan")
  sleep 10
  pss=$(pss_tree_kb "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$ms $pss"
}

# The app must keep showing the loading page: its service host answers nothing.
run_app() {
  rm -rf "$XDG_DATA_HOME/com.zelvio.zelvio-drive" "$XDG_CACHE_HOME/com.zelvio.zelvio-drive"
  measure "$BUILD/zelvio-drive"
}
run_bare() { measure "$BUILD/bench/bare_window" "$PAGE"; }

printf 'run\tapp_ms\tapp_pss_kB\tbare_ms\tbare_pss_kB\n'
for i in $(seq "$RUNS"); do
  read -r a_ms a_pss < <(run_app)
  read -r b_ms b_pss < <(run_bare)
  printf '%s\t%s\t%s\t%s\t%s\n' "$i" "$a_ms" "$a_pss" "$b_ms" "$b_pss"
done
