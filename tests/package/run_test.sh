#!/usr/bin/env bash
# The packaged program, unpacked into a scratch root (dpkg-deb -x), under Xvfb with a window
# manager and a private session bus: it starts and shows its window, whose class is the desktop
# entry's StartupWMClass, and the entry's Quit action ends it with status 0.
source "$(dirname "$0")/../e2e/lib.sh"  # APP is the package here, until it is unpacked
ROOT="$WORK/root"
if [ -z "${ZELVIO_IN_NS:-}" ]; then
  [ -f "$APP" ] || fail "no package at $APP (scripts/package.sh makes it)"
  rm -rf "$ROOT"
  dpkg-deb -x "$APP" "$ROOT"
fi
APP="$ROOT/usr/bin/zelvio-drive"
e2e_enter_service_namespace "$APP"

hold_port 443  # nothing leaves the machine; the loading page stays on screen
start_wm
desktop="$ROOT/usr/share/applications/$IDENT.desktop"
key() { sed -n "/^\[$1\]/,/^\[/s/^$2=//p" "$desktop"; }

start_app
wait_for 30 "packaged program's window shown" window_visible
list_windows
wid=$(head -n1 <<<"$WINDOWS")
[ "$(xdotool getwindowname "$wid")" = "Zelvio Drive" ] || fail "title"
wm_class=$(key "Desktop Entry" StartupWMClass)
[ -n "$wm_class" ] || fail "no StartupWMClass"
class=$(xprop -id "$wid" WM_CLASS)
[ "$class" = "WM_CLASS(STRING) = \"$wm_class\", \"$wm_class\"" ] ||
  fail "window class $class, desktop entry $wm_class"

# The entry's Quit action, with the program from the scratch root.
read -ra quit <<<"$(key "Desktop Action Quit" Exec)"
[ "${quit[0]:-}" = zelvio-drive ] || fail "Quit action: ${quit[*]}"
"$ROOT/usr/bin/${quit[0]}" "${quit[@]:1}" >>"$WORK/second.log" 2>&1 || fail "Quit action exited $?"
status=0
wait "$APP_PID" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after the Quit action"
window_hidden || fail "window left after the Quit action"
log "ok"
