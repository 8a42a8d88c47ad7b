#!/usr/bin/env bash
# The real binary on the desktops people run: a dark preference from the desktop portal darkens
# the window bar; without a status-area host, closing minimises the window (it stays reachable
# from the taskbar), with one it hides to the tray; the zoom keys are kept in settings.json and
# Ctrl+Q quits with 0.
source "$(dirname "$0")/lib.sh"
e2e_enter_service_namespace "$@"

hold_port 443  # the loading page stays on screen
start_wm

# The desktop prefers dark, before the program starts (a stand-in portal on the private bus).
/usr/bin/python3 -m dbusmock --template "$SRC/tests/engine/support/portal_settings_mock.py" \
  >"$WORK/portal.log" 2>&1 &
PIDS+=($!)
wait_for 10 "portal on the bus" gdbus call --session -d org.freedesktop.portal.Desktop \
  -o /org/freedesktop/portal/desktop -m org.freedesktop.portal.Settings.ReadOne \
  org.freedesktop.appearance color-scheme

# The window manager's view of a window: Normal, Iconic (minimised) or nothing (withdrawn).
wm_state() { xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/^[[:space:]]*window state: //p'; }
state_is() { [ "$(wm_state "$1")" = "$2" ]; }

# --- no status-area host: the dark bar, Close minimises, the zoom keys, Ctrl+Q
start_app
wait_for 20 "main window shown" window_visible
list_windows
wid=$WINDOWS
window_geometry "$wid"
bar_dark() { [ "$(pixel $((WX + 100)) $((WY + 10)))" = 121212 ]; }
wait_for 20 "the window bar drawn dark" bar_dark

xdotool windowactivate --sync "$wid"
xdotool key --clearmodifiers ctrl+w
wait_for 10 "minimised on Close without a tray" state_is "$wid" Iconic
kill -0 "$APP_PID" || fail "the program ended on Close"

xdotool windowactivate --sync "$wid"
wait_for 10 "back from the taskbar" state_is "$wid" Normal
xdotool key --clearmodifiers ctrl+plus ctrl+plus ctrl+minus
wait_for 10 "zoom kept in settings.json" grep -q '"zoom": 1.1' "$DATA/settings.json"
xdotool key --clearmodifiers ctrl+q
status=0
wait "$APP_PID" || status=$?
[ "$status" -eq 0 ] || fail "Ctrl+Q: exit status $status"

# --- with a status-area host: Close hides to the tray
start_status_watcher
start_app
wait_for 20 "main window shown again" window_visible
list_windows
wid=$WINDOWS
xdotool windowactivate --sync "$wid"
xdotool key --clearmodifiers ctrl+w
wait_for 10 "hidden on Close with a tray" window_hidden
state_is "$wid" Iconic && fail "minimised instead of hidden with a tray"
"$APP" --quit >>"$WORK/second.log" 2>&1 || fail "--quit exited $?"
status=0
wait "$APP_PID" || status=$?
[ "$status" -eq 0 ] || fail "--quit: exit status $status"
log "ok"
