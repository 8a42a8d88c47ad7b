#!/usr/bin/env bash
# The real binary's status-area item, read and clicked over the session bus as a desktop's status
# area would: the ten menu entries, Start Minimised with the autostart entry, a click on the
# icon, and Quit.
source "$(dirname "$0")/lib.sh"
e2e_enter_service_namespace "$@"
hold_port 443
start_wm

start_status_watcher
start_app
wait_for 20 "main window shown" window_visible
find_tray_item

# --- the menu, top to bottom
layout=$("${TRAY[@]}" layout | cut -d'|' -f2-)
expected="standard|Show Zelvio Drive|enabled|
separator||enabled|
standard|Start Minimised|enabled|unchecked
separator||enabled|
standard|Refresh|enabled|
standard|Sign Out|enabled|
separator||enabled|
standard|Check for Updates|enabled|
standard|Version 2.0.6|disabled|
standard|Quit|enabled|"
[ "$layout" = "$expected" ] || fail "menu layout:
$layout"

# --- Start Minimised on: setting saved, autostart entry written, the window left alone
AUTOSTART="$XDG_CONFIG_HOME/autostart/$IDENT.desktop"
"${TRAY[@]}" click "Start Minimised"
wait_for 10 "startMinimised saved" grep -q '"startMinimised": true' "$DATA/settings.json"
wait_for 10 "autostart entry" test -f "$AUTOSTART"
grep -qx "Exec=$APP" "$AUTOSTART" || grep -q "Exec=\"$APP\"" "$AUTOSTART" ||
  fail "autostart Exec: $(grep Exec "$AUTOSTART")"
checked() { "${TRAY[@]}" layout | grep '|Start Minimised|enabled|checked$' >/dev/null; }
wait_for 10 "check mark on" checked
window_visible || fail "window hidden by switching Start Minimised on"

# --- off again: entry removed and the window shown (hide it first to see it come back)
wmctrl -c 'Zelvio Drive'
wait_for 10 "hidden" window_hidden
"${TRAY[@]}" click "Start Minimised"
wait_for 10 "startMinimised cleared" grep -q '"startMinimised": false' "$DATA/settings.json"
wait_for 10 "autostart entry removed" test ! -e "$AUTOSTART"
wait_for 10 "window shown by switching Start Minimised off" window_visible

# --- a primary click on the icon brings the hidden window back
wmctrl -c 'Zelvio Drive'
wait_for 10 "hidden" window_hidden
"${TRAY[@]}" activate
wait_for 10 "window shown by a click on the icon" window_visible

# --- Quit: the window goes, the process exits 0
"${TRAY[@]}" click "Quit"
status=0
wait "$APP_PID" || status=$?
[ "$status" -eq 0 ] || fail "Quit exit status $status"
window_hidden || fail "window left after Quit"
log "ok"
