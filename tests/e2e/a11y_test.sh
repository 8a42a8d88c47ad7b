#!/usr/bin/env bash
# The real binary read and worked through the accessibility bus, as a screen reader does, under
# German: the window's accessible name is its title; the error page's heading and its Retry
# button, and the window bar's Refresh, Minimize, Maximize and Close, are there under their
# German names, the bar's as push buttons; pressing Minimize through the accessibility
# interface minimises the window. The tray menu's entries, labels and check state over D-Bus
# are the tray and language tests'.
source "$(dirname "$0")/lib.sh"
e2e_enter_service_namespace "$@"
start_wm

# The accessibility bridge is on for this program (the test runner turns it off for the rest):
# the session bus starts the accessibility bus on the first request.
unset NO_AT_BRIDGE GTK_A11Y
A11Y=(/usr/bin/python3 "$SRC/tests/e2e/a11y.py")

a11y() { "${A11Y[@]}" "$APP_PID" "$@"; }
# Starts the program in the environment given; nothing listens on 127.0.0.1:443, so the
# service's host refuses and the error page shows. Checks the names a screen reader reads: the
# window's, the heading ($2), Retry ($3) and the bar's four buttons (the rest).
error_page_read() {
  local environment="$1" heading="$2" retry="$3"
  shift 3
  # shellcheck disable=SC2086
  env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG $environment "$APP" >>"$WORK/app.log" 2>&1 &
  APP_PID=$!
  PIDS+=("$APP_PID")
  wait_for 20 "main window shown ($environment)" window_visible
  wait_for 60 "the error page's $retry button" a11y has "push button" "$retry"
  local name
  name=$(a11y window)
  [ "$name" = "Zelvio Drive" ] || fail "window's accessible name: $name"
  a11y has heading "$heading" || fail "no heading $heading: $(a11y dump)"
  local button
  for button in "$@"; do
    a11y has "push button" "$button" || fail "no push button $button: $(a11y dump)"
  done
}
stop_app() {
  kill -TERM "$APP_PID"
  local status=0
  wait "$APP_PID" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status"
}

error_page_read "LANG=C" "Can't reach Zelvio Drive" Retry Refresh Minimize Maximize Close
stop_app

error_page_read "LANGUAGE=de LANG=en_US.UTF-8" "Zelvio Drive ist nicht erreichbar" \
  "Erneut versuchen" "Neu laden" Minimieren Maximieren "Schließen"
for button in Refresh Minimize Maximize Close Retry; do
  ! a11y has "push button" "$button" 2>/dev/null || fail "an English push button $button"
done

# Pressed through the accessibility interface, the bar's Minimize minimises the window.
a11y press "push button" "Minimieren"
iconic() {
  local w
  for w in $(xdotool search --name '^Zelvio Drive$'); do
    xprop -id "$w" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_HIDDEN && return 0
  done
  return 1
}
wait_for 20 "window minimised through the accessibility interface" iconic
stop_app
log "ok"
