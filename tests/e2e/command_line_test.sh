#!/usr/bin/env bash
# The command line with the real binary: --help and --version answer without touching a running
# instance, anything unknown is refused with status 2 and starts nothing, and --quit ends a
# running instance (over the session bus and without one) or, with none running, starts nothing.
# A launcher's start-up feedback ends also for launches that show no window.
source "$(dirname "$0")/lib.sh"
e2e_enter_service_namespace "$@"

hold_port 443  # the service never answers; the loading page stays on screen
start_wm
/usr/bin/python3 "$SRC/tests/e2e/startup_feedback.py" >"$WORK/feedback.log" 2>&1 &
PIDS+=($!)
wait_for 10 "start-up feedback monitor" grep -q '^ready$' "$WORK/feedback.log"
feedback_ended() { grep -qx "remove: ID=\"$1\"" "$WORK/feedback.log"; }

RUNTIME="$XDG_RUNTIME_DIR/$IDENT"
nothing_started() {
  window_hidden || fail "$1: a window is shown"
  [ ! -e "$DATA" ] || fail "$1: the data folder was made"
  [ ! -e "$RUNTIME" ] || fail "$1: the instance folder was made"
}
# Runs the program with the given arguments; sets STATUS, OUT and ERR.
run() {
  STATUS=0
  "$APP" "$@" >"$WORK/out" 2>"$WORK/err" || STATUS=$?
  OUT=$(cat "$WORK/out")
  ERR=$(cat "$WORK/err")
}
NOBUS=unix:path=/nonexistent/bus

# --- anything the program does not know: a message naming it, status 2, nothing else
for args in "--frobnicate" "--start-minimised --start-minimized" "--quit=now" "a-file.txt"; do
  # shellcheck disable=SC2086  # one case, split into its words
  run $args
  [ "$STATUS" -eq 2 ] || fail "'$args': status $STATUS"
  [ -z "$OUT" ] || fail "'$args': wrote to standard output: $OUT"
  case "$ERR" in
    "zelvio-drive: unknown option '"*"'"$'\n'"Try 'zelvio-drive --help' for more information.") ;;
    "zelvio-drive: unexpected argument 'a-file.txt'"$'\n'*) ;;
    *) fail "'$args': message: $ERR" ;;
  esac
done
nothing_started "unknown options"

# --- --quit with nothing running, with and without a session bus: 0, nothing started
run --quit
[ "$STATUS" -eq 0 ] && [ -z "$OUT$ERR" ] || fail "--quit alone: status $STATUS, '$OUT$ERR'"
DBUS_SESSION_BUS_ADDRESS=$NOBUS run --quit
[ "$STATUS" -eq 0 ] && [ -z "$OUT$ERR" ] || fail "--quit alone without a bus: $STATUS '$OUT$ERR'"
nothing_started "--quit alone"

# --- --help and --version with an instance running: they answer, and it hears nothing of them
start_app
wait_for 20 "main window shown" window_visible
wmctrl -c 'Zelvio Drive'
wait_for 10 "window hidden" window_hidden
run --version
[ "$STATUS" -eq 0 ] || fail "--version status $STATUS"
[[ "$OUT" =~ ^Zelvio\ Drive\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$OUT'"
run --help
[ "$STATUS" -eq 0 ] || fail "--help status $STATUS"
[[ "$OUT" == "Usage: zelvio-drive "* ]] || fail "--help printed '$OUT'"
for option in --start-minimised --quit --help --version; do
  grep -q -- "^  .*$option" "$WORK/out" || fail "--help does not list $option"
done
# A plain launch is the first the instance hears of: it shows the window, and the instance's
# log holds exactly one later launch (launches arrive in the order they were made).
"$APP" >>"$WORK/second.log" 2>&1 || fail "plain second launch exited $?"
wait_for 10 "window shown by the plain launch" window_visible
wait_for 10 "launch logged" grep -q '^\[shell\] launched again' "$WORK/app.log"
[ "$(grep -c '^\[shell\] launched again' "$WORK/app.log")" -eq 1 ] ||
  fail "the instance heard of --help or --version: $(grep 'launched again' "$WORK/app.log")"

# --- --quit reaches the running instance over the session bus: it quits with 0, and ends the
#     start-up feedback of the launcher that ran --quit
DESKTOP_STARTUP_ID=zelvio-quit_TIME2 run --quit
[ "$STATUS" -eq 0 ] || fail "--quit status $STATUS: $ERR"
status=0
wait "$APP_PID" || status=$?
[ "$status" -eq 0 ] || fail "instance ended with $status after --quit"
window_hidden || fail "window left after --quit"
grep -q '^\[shell\] launched again, with 1 argument(s)$' "$WORK/app.log" || fail "launch line"
wait_for 10 "start-up feedback of --quit ended" feedback_ended zelvio-quit_TIME2

# --- a start that shows no window ends its start-up feedback too
DESKTOP_STARTUP_ID=zelvio-hidden_TIME3 start_app --start-minimised
wait_for 20 "start-up feedback of a hidden start ended" feedback_ended zelvio-hidden_TIME3
window_hidden || fail "window shown with --start-minimised"
run --quit
status=0
wait "$APP_PID" || status=$?
[ "$status" -eq 0 ] || fail "hidden instance ended with $status after --quit"

# --- and without a session bus, through the instance lock and socket
export DBUS_SESSION_BUS_ADDRESS=$NOBUS
start_app
wait_for 20 "window without a bus" window_visible
run --quit
[ "$STATUS" -eq 0 ] || fail "--quit without a bus: status $STATUS: $ERR"
status=0
wait "$APP_PID" || status=$?
[ "$status" -eq 0 ] || fail "instance without a bus ended with $status after --quit"
window_hidden || fail "window left after --quit without a bus"
log "ok"
