#!/usr/bin/env bash
# Starts with damaged or hostile files in the data folder, as a new user's machine might hold
# them: a FIFO in place of settings.json and cookies.json (reading would wait forever), a
# settings.json nesting a hundred thousand arrays (copying it would overflow the stack), files
# over the size caps, and temporary files a crashed save left behind. Every start shows the
# window, replaces settings.json by the defaults and clears the leftovers.
source "$(dirname "$0")/lib.sh"
e2e_enter_service_namespace "$@"

hold_port 443  # the service never answers: the loading page stays, nothing is signed in
start_wm

settings_are_defaults() {
  [ -f "$DATA/settings.json" ] && [ ! -L "$DATA/settings.json" ] &&
    /usr/bin/python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))
sys.exit(0 if s["opacity"] == 1.0 and s["alwaysOnTop"] is False and "deep" not in s else 1)
' "$DATA/settings.json"
}

# Starts the program on the prepared folder, waits for its window and the repaired settings,
# and ends it with SIGTERM (status 0).
start_and_check() {
  local what="$1"
  log "start with $what"
  start_app
  wait_for 30 "window shown ($what)" window_visible
  wait_for 10 "settings.json replaced by the defaults ($what)" settings_are_defaults
  kill -0 "$APP_PID" || fail "process ended ($what)"
  kill -TERM "$APP_PID"
  local status=0
  wait "$APP_PID" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status ($what)"
}

# --- FIFOs in place of both files, and leftovers of a crashed save beside them
mkdir -p "$DATA"
mkfifo "$DATA/settings.json" "$DATA/cookies.json"
printf 'secret' >"$DATA/cookies.tmp.999999.1"
printf '{}' >"$DATA/settings.json.tmp.999999.3"
start_and_check "FIFOs"
[ ! -e "$DATA/cookies.tmp.999999.1" ] || fail "stale cookie temporary file kept"
[ ! -e "$DATA/settings.json.tmp.999999.3" ] || fail "stale settings temporary file kept"

# --- a settings.json nesting 100 000 arrays; a cookies.json over 16 MiB
rm -f "$DATA/cookies.json"
/usr/bin/python3 -c '
import sys
n = 100000
open(sys.argv[1], "w").write("{\"deep\": " + "[" * n + "]" * n + "}")
open(sys.argv[2], "w").write("[" + " " * (17 * 1024 * 1024) + "]")
' "$DATA/settings.json" "$DATA/cookies.json"
start_and_check "deep nesting"

# --- a settings.json over 1 MiB
/usr/bin/python3 -c '
import sys
open(sys.argv[1], "w").write("{\"pad\": \"" + "x" * (2 * 1024 * 1024) + "\"}")
' "$DATA/settings.json"
start_and_check "a huge file"
log "ok"
