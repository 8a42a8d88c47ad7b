#!/usr/bin/env bash
# The real binary under Xvfb and a window manager: first start, loading page, settings file,
# close-to-tray, second launch, --start-minimised, and single instance without a session bus.
source "$(dirname "$0")/lib.sh"
e2e_enter_service_namespace "$@"

hold_port 443  # the service never answers, so the built-in loading page stays on screen
start_wm

# --- first start: one window titled "Zelvio Drive" showing the loading page
start_app
wait_for 20 "main window shown" window_visible
list_windows
[ "$(printf '%s\n' "$WINDOWS" | wc -l)" -eq 1 ] || fail "more than one window"
wid=$WINDOWS
[ "$(xdotool getwindowname "$wid")" = "Zelvio Drive" ] || fail "title"
# The window's class is the identifier, which names the desktop entry too: docks group them.
class=$(xprop -id "$wid" WM_CLASS)
[ "$class" = "WM_CLASS(STRING) = \"$IDENT\", \"$IDENT\"" ] || fail "window class: $class"

window_geometry "$wid"
[ "$WW" -ge 1280 ] && [ "$WW" -le 1300 ] && [ "$WH" -ge 800 ] && [ "$WH" -le 820 ] ||
  fail "window size ${WW}x${WH}"
# The loading page: background #f5f5f7 below the bar, dark text in the centre. The probe polls
# the pixel every millisecond; the screenshot is taken the moment the page is on screen.
"$PROBE" $((WX + 60)) $((WY + 200)) f5f5f7 "$(mono_ms)" 20000 >/dev/null ||
  fail "loading page not painted"
import -window root "$WORK/loading.png"
cx=$((WX + WW / 2))
cy=$((WY + WH / 2))
dark=$(dark_pixels "$WORK/loading.png" "300x40+$((cx - 150))+$((cy - 20))" 300)
[ "$dark" -gt 20 ] || fail "no dark text in the centre ($dark dark pixels)"

# The first-start settings file, plus the host preference that the first navigation to the
# service (the start address) writes.
expected=$'{\n  "opacity": 1.0,\n  "alwaysOnTop": false,\n  "startMinimised": false,\n  "zelvioHost": "www.zelvio.com"\n}'
settings_as_expected() { [ "$(cat "$DATA/settings.json"; printf x)" = "${expected}x" ]; }
wait_for 20 "settings.json with the host preference" settings_as_expected
[ -d "$DATA/webview" ] || fail "web view data folder"

# --- closing hides the window; the process keeps running
wmctrl -c 'Zelvio Drive'
wait_for 10 "window hidden after close" window_hidden
kill -0 "$APP_PID" || fail "process ended on close"

# --- a second launch shows the first instance's window and exits 0
"$APP" >>"$WORK/second.log" 2>&1 || fail "second launch exited $?"
wait_for 10 "window shown by second launch" window_visible
list_windows
[ "$(printf '%s\n' "$WINDOWS" | wc -l)" -eq 1 ] || fail "second window"

# --- an exit the app did not start (SIGTERM) ends it with status 0
kill -TERM "$APP_PID"
status=0
wait "$APP_PID" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM exit status $status"

# --- --start-minimised: nothing is shown. Watched from the moment the tray item exists (setup
#     has built the window and applied the start-up settings by then), for longer than the
#     start-up watchdog's last look, however slowly the program got there.
start_status_watcher
log_from=$(($(stat -c %s "$WORK/app.log") + 1))
start_app --start-minimised
find_tray_item
end=$((SECONDS + 4))
while [ "$SECONDS" -lt "$end" ]; do
  window_hidden || fail "window shown with --start-minimised"
  sleep 0.1
done
kill -0 "$APP_PID" || fail "start-minimised process ended"
# The hidden window draws no frame, so the service is opened without waiting for one: the web
# engine's connection to the service comes, and the line of the bounded wait running out never
# came before it (it would, on the same thread, just before the navigation).
engine_at_service() {
  local pid
  for pid in $(ss -Htnp state established '( dport = :443 )' | grep -o 'pid=[0-9]*' | cut -d= -f2); do
    # This start's own web engine (below the program, perhaps through a sandbox), not the
    # updater's request.
    ps -o comm= -p "$pid" | grep -q WebKitNetwork || continue
    local up=$pid n
    for n in 1 2 3; do
      up=$(ps -o ppid= -p "$up" | tr -d ' ')
      [ "$up" = "$APP_PID" ] && return 0
    done
  done
  return 1
}
wait_for 20 "the service opened while hidden" engine_at_service
if tail -c +"$log_from" "$WORK/app.log" | grep "loading page not drawn" >/dev/null; then
  fail "the service was opened only after the wait for a frame ran out"
fi
kill -TERM "$APP_PID"
wait "$APP_PID" || true

# --- no usable session bus: the instance lock decides; a crashed instance leaves no obstacle
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
start_app
wait_for 20 "window without a bus" window_visible
kill -KILL "$APP_PID"
wait "$APP_PID" 2>/dev/null || true
wait_for 10 "window gone after kill" window_hidden
start_app
wait_for 20 "window after a crashed instance" window_visible
first=$APP_PID
wmctrl -c 'Zelvio Drive'
wait_for 10 "hidden" window_hidden
"$APP" >>"$WORK/second.log" 2>&1 || fail "second launch without a bus exited $?"
wait_for 10 "shown by second launch without a bus" window_visible
kill -0 "$first" || fail "first instance ended"
log "ok"
