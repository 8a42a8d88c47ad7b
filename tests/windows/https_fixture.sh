#!/usr/bin/env bash
# Starts or stops the tests' HTTPS server (tests/integration/support/https_server.py) on
# 127.0.0.1 for the Windows tests under Wine, with the certificate make_fixtures.sh made.
# The port goes to DIR/https.port.
# Usage: https_fixture.sh start|stop FIXTURE_DIR
set -euo pipefail
dir=$2
server=$(dirname "$0")/../integration/support/https_server.py
case $1 in
  start)
    rm -f "$dir/https.port" "$dir/https.pid"
    setsid python3 "$server" "$dir/server.pem" "$dir/server.key" "$dir/www" \
      >"$dir/https.out" 2>"$dir/https.err" </dev/null &
    echo $! >"$dir/https.pid"
    for _ in $(seq 100); do
      if [ -s "$dir/https.out" ]; then
        head -n1 "$dir/https.out" >"$dir/https.port"
        exit 0
      fi
      sleep 0.1
    done
    echo "the HTTPS server did not start" >&2
    cat "$dir/https.err" >&2
    exit 1
    ;;
  stop)
    if [ -f "$dir/https.pid" ]; then
      kill "$(cat "$dir/https.pid")" 2>/dev/null || true
      rm -f "$dir/https.pid"
    fi
    ;;
esac
