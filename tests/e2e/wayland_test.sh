#!/usr/bin/env bash
# The real binary as a native Wayland client of a headless compositor (weston), with no X
# display at all: the window is a toplevel with the product's title and the identifier as its
# application id, and a second launch started from a launcher (an activation token in its
# environment) hands the token to the running instance with the launch and shows its window.
# The protocol is read from the client's own Wayland debug log; the hand-over from the bus.
source "$(dirname "$0")/lib.sh"
e2e_enter_service_namespace "$@"

hold_port 443  # the service never answers; the loading page stays on screen
SOCKET="zelvio-wayland-$$"
weston --backend=headless-backend.so --socket="$SOCKET" --idle-time=0 --no-config \
  >"$WORK/weston.log" 2>&1 &
PIDS+=($!)
wait_for 30 "compositor socket" test -S "$XDG_RUNTIME_DIR/$SOCKET"
# Nothing but Wayland: no X display to fall back to.
wayland() { env -u DISPLAY GDK_BACKEND=wayland WAYLAND_DISPLAY="$SOCKET" "$@"; }

dbus-monitor --session "type='method_call',interface='org.gtk.Actions',member='Activate'" \
  >"$WORK/activate.log" 2>&1 &
PIDS+=($!)
wait_for 10 "bus monitor" test -s "$WORK/activate.log"

# --- first start, hidden: no toplevel yet
WAYLAND_DEBUG=1 wayland "$APP" --start-minimised >>"$WORK/app.log" 2>&1 &
APP_PID=$!
PIDS+=("$APP_PID")
wait_for 30 "connected to the compositor" grep -q 'wl_registry@[0-9]*\.global' "$WORK/app.log"
owns_name() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner "$IDENT" | grep true >/dev/null
}
wait_for 30 "instance on the bus" owns_name
! grep -q 'cannot open the display' "$WORK/app.log" || fail "the display did not open"
toplevels() { grep -c 'xdg_surface@[0-9]*\.get_toplevel(' "$WORK/app.log" || true; }

# --- a second launch from a launcher: its token goes over with the launch, the window shows
status=0
XDG_ACTIVATION_TOKEN=zelvio-token-1 wayland "$APP" >"$WORK/second.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "second launch exited $status: $(cat "$WORK/second.log")"
wait_for 10 "launch logged" grep -q '^\[shell\] launched again, with 0 argument(s)$' "$WORK/app.log"
grep -A40 'member=Activate' "$WORK/activate.log" | grep '"activation-token"' >/dev/null ||
  fail "no activation token in the hand-over: $(cat "$WORK/activate.log")"
grep -A40 'member=Activate' "$WORK/activate.log" | grep 'string "zelvio-token-1"' >/dev/null ||
  fail "the token handed over is not the launcher's"

wait_for 30 "toplevel created" test "$(toplevels)" -ge 1
grep -q 'xdg_toplevel@[0-9]*\.set_app_id("com.zelvio.zelvio-drive")' "$WORK/app.log" ||
  fail "application id: $(grep -o 'set_app_id([^)]*)' "$WORK/app.log" | head -n3)"
grep -q 'xdg_toplevel@[0-9]*\.set_title("Zelvio Drive")' "$WORK/app.log" ||
  fail "title: $(grep -o 'set_title([^)]*)' "$WORK/app.log" | head -n3)"
# Mapped: the compositor configured the toplevel, the client acknowledged and drew into it.
wait_for 30 "configure acknowledged" grep -q 'xdg_surface@[0-9]*\.ack_configure(' "$WORK/app.log"
wait_for 30 "buffer attached" grep -q 'wl_surface@[0-9]*\.attach(wl_buffer@' "$WORK/app.log"
[ "$(toplevels)" -eq 1 ] || fail "$(toplevels) toplevels for one window"

# --- quit through the running instance, cleanly
status=0
wayland "$APP" --quit >"$WORK/quit.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "--quit exited $status"
status=0
wait "$APP_PID" || status=$?
[ "$status" -eq 0 ] || fail "instance ended with $status after --quit"
log "ok"
