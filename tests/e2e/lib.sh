# Shared helpers of the end-to-end tests. Source it; the test runs under tests/run-x11.sh, which
# provides DISPLAY, a private session bus, private HOME/XDG folders and ZELVIO_TEST_WORK.
set -euo pipefail

APP="${1:?usage: $0 <path to zelvio-drive>}"
SRC="${ZELVIO_SOURCE_DIR:?}"
WORK="${ZELVIO_TEST_WORK:?run under tests/run-x11.sh}"
IDENT="com.zelvio.zelvio-drive"
DATA="$XDG_DATA_HOME/$IDENT"
PIDS=()

# fd 9 stays the test's own standard error: a failure raised inside wait_for (whose command's
# output is thrown away) is still reported.
exec 9>&2
log() { printf '[e2e] %s\n' "$*" >&2; }
fail() {
  printf '[e2e] FAIL: %s\n' "$*" >&9
  # Keep a screenshot and the app's log for the post-mortem.
  local out="${E2E_ARTIFACTS:-/tmp/zelvio-e2e}"
  mkdir -p "$out"
  import -window root "$out/$(basename "$0" .sh)-fail.png" 2>/dev/null || true
  cp "$WORK/app.log" "$out/$(basename "$0" .sh)-app.log" 2>/dev/null || true
  cp "$WORK/openbox.log" "$out/$(basename "$0" .sh)-openbox.log" 2>/dev/null || true
  exit 1
}

e2e_cleanup() {
  local p
  for p in "${PIDS[@]:-}"; do
    [ -n "$p" ] && kill "$p" 2>/dev/null || true
  done
  for p in "${PIDS[@]:-}"; do
    [ -n "$p" ] && wait "$p" 2>/dev/null || true
  done
}
trap e2e_cleanup EXIT

# Re-runs the calling script in a private mount namespace in which the service's host names
# resolve to loopback (the machine's own files stay untouched). The loopback is the test's own:
# tests/run-x11.sh has put the whole run in a network namespace of its own.
# Call as: e2e_enter_service_namespace "$@"
e2e_enter_service_namespace() {
  if [ -n "${ZELVIO_IN_NS:-}" ]; then return 0; fi
  local hosts="$WORK/hosts"
  cp /etc/hosts "$hosts"
  for h in www.zelvio.com zelvio.com www.zelvio.com.cn zelvio.com.cn account.corvane.com \
    downloads.zelvio.app \
    corvane.com; do
    printf '127.0.0.1 %s\n' "$h" >>"$hosts"
  done
  local extra=""
  if [ -n "${E2E_CA_CERT:-}" ]; then
    cp /etc/ssl/certs/ca-certificates.crt "$WORK/ca-bundle.crt"
    cat "$E2E_CA_CERT" >>"$WORK/ca-bundle.crt"
    extra="mount --bind '$WORK/ca-bundle.crt' /etc/ssl/certs/ca-certificates.crt;"
  fi
  export ZELVIO_IN_NS=1
  exec unshare -m --propagation private bash -c \
    "mount --bind '$hosts' /etc/hosts; $extra exec bash '$0' '$APP'"
}

# A throw-away certificate authority ($WORK/ca.crt) and a certificate it signs for the given host
# names ($WORK/svc.crt and $WORK/svc.key; the first name is the subject). Made before entering
# the namespace, whose certificate bundle then trusts the authority (E2E_CA_CERT).
make_test_certificates() {
  local names
  names=$(printf 'DNS:%s,' "$@")
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Test CA" \
    -keyout "$WORK/ca.key" -out "$WORK/ca.crt" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$1" \
    -keyout "$WORK/svc.key" -out "$WORK/svc.csr" >/dev/null 2>&1
  printf 'subjectAltName=%s\n' "${names%,}" >"$WORK/svc.ext"
  openssl x509 -req -in "$WORK/svc.csr" -CA "$WORK/ca.crt" -CAkey "$WORK/ca.key" \
    -CAcreateserial -days 2 -extfile "$WORK/svc.ext" -out "$WORK/svc.crt" >/dev/null 2>&1
}

# Starts the stand-in service (session_service.py, see there) on 127.0.0.1:443 with its folder
# $SVC and the certificate of make_test_certificates; returns once it listens.
start_session_service() {
  SVC="$WORK/service"
  mkdir -p "$SVC"
  /usr/bin/python3 "$SRC/tests/e2e/session_service.py" "$WORK/svc.crt" "$WORK/svc.key" "$SVC" \
    >"$WORK/service.log" 2>&1 &
  PIDS+=($!)
  wait_listening $! "$SVC/ready" "$WORK/service.log"
}

# Waits until a server started in the background (process $1) has created the file $2, which
# it does once it listens. A server that ends first (its port could not be bound) fails the
# test at once with its log ($3): no other program may stand in for it. tests/run-x11.sh gives
# each test a network namespace of its own, so only a port the test itself holds can clash.
wait_listening() {
  local pid="$1" ready="$2" out="$3" end=$((SECONDS + 30))
  until [ -e "$ready" ]; do
    kill -0 "$pid" 2>/dev/null || fail "$(basename "$out") ended before listening: $(cat "$out")"
    [ "$SECONDS" -lt "$end" ] || fail "timed out waiting for: $(basename "$out") listening"
    sleep 0.05
  done
}

# Waits until a command succeeds; fails the test after the bound (seconds).
wait_for() {
  local bound="$1" what="$2"
  shift 2
  local end=$((SECONDS + bound))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || fail "timed out waiting for: $what"
    sleep 0.05
  done
}

start_wm() {
  # wmctrl fails until a window manager has announced itself on the root window (xprop would
  # succeed either way). A window manager that could not open the display exits: it is started
  # again rather than waited for.
  local end=$((SECONDS + 30)) wm=""
  until wmctrl -m >/dev/null 2>&1; do
    if [ -z "$wm" ] || ! kill -0 "$wm" 2>/dev/null; then
      openbox --sm-disable >>"$WORK/openbox.log" 2>&1 &
      wm=$!
      PIDS+=("$wm")
    fi
    [ "$SECONDS" -lt "$end" ] || fail "timed out waiting for: window manager"
    sleep 0.05
  done
}

# Accepts connections on 127.0.0.1:<port> and never answers, so a page load stays pending;
# returns once it listens.
hold_port() {
  /usr/bin/python3 - "$1" "$WORK/hold-$1.ready" >"$WORK/hold-$1.log" 2>&1 <<'PY' &
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(64)
open(sys.argv[2], "w").close()
conns = []
while True:
    c, _ = s.accept(); conns.append(c)
PY
  PIDS+=($!)
  wait_listening $! "$WORK/hold-$1.ready" "$WORK/hold-$1.log"
}

# A status-area host for the app's item to register with: dbusmock as the watcher.
start_status_watcher() {
  /usr/bin/python3 -m dbusmock -l "$WORK/watcher.log" org.kde.StatusNotifierWatcher \
    /StatusNotifierWatcher org.kde.StatusNotifierWatcher >"$WORK/dbusmock.log" 2>&1 &
  PIDS+=($!)
  local w=(gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher)
  wait_for 10 "watcher on the bus" "${w[@]}" -m org.freedesktop.DBus.Mock.AddMethod \
    "" RegisterStatusNotifierItem s "" ""
  "${w[@]}" -m org.freedesktop.DBus.Mock.AddProperty "" IsStatusNotifierHostRegistered \
    "<true>" >/dev/null
}

# After start_app: waits for the item to register and sets TRAY to a command that reads and
# clicks its menu (see tray_menu.py).
find_tray_item() {
  wait_for 20 "item registered" grep -q 'RegisterStatusNotifierItem' "$WORK/watcher.log"
  local item
  item=$(grep -o 'RegisterStatusNotifierItem "[^"]*"' "$WORK/watcher.log" | tail -n1 | cut -d'"' -f2)
  TRAY=(/usr/bin/python3 "$SRC/tests/e2e/tray_menu.py" "$APP_PID" "$item")
}

# Sets WINDOWS to the mapped top-level windows titled exactly "Zelvio Drive", one id a line.
# Only "no match" (status 1, nothing on standard error) means no window: a display or tool that
# fails fails the test, instead of passing every "hidden" check. A window that vanishes while it
# is looked at can make one search complain, so a failure must repeat before it counts.
list_windows() {
  local attempt rc
  for attempt in 1 2 3; do
    rc=0
    WINDOWS=$(xdotool search --onlyvisible --name '^Zelvio Drive$' 2>"$WORK/xdotool.err") || rc=$?
    if [ "$rc" -eq 0 ] || { [ "$rc" -eq 1 ] && [ -z "$WINDOWS" ] && [ ! -s "$WORK/xdotool.err" ]; }; then
      return 0
    fi
  done
  fail "xdotool search failed (status $rc): $(cat "$WORK/xdotool.err")"
}
window_visible() { list_windows; [ -n "$WINDOWS" ]; }
window_hidden() { list_windows; [ -z "$WINDOWS" ]; }

# "rrggbb" of the screen pixel at x y.
pixel() {
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | head -n1 | tr 'A-F' 'a-f'
}

# How many pixels of an image, inside a crop (WxH+X+Y), are darker than a bound on r + g + b.
dark_pixels() {
  convert "$1" -crop "$2" -depth 8 txt:- |
    awk -F'[(,)]' -v bound="$3" 'NR > 1 && $2 + $3 + $4 < bound { n++ } END { print n + 0 }'
}

# Absolute position and size of a window: sets WX WY WW WH.
window_geometry() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  WX=$X WY=$Y WW=$WIDTH WH=$HEIGHT
}

# Milliseconds of the monotonic clock (what bench/paint_probe measures against).
mono_ms() { /usr/bin/python3 -c 'import time; print(int(time.monotonic() * 1000))'; }
PROBE="${ZELVIO_BINARY_DIR:-$SRC/build/default}/bench/paint_probe"

start_app() {
  "$APP" "$@" >>"$WORK/app.log" 2>&1 &
  APP_PID=$!
  PIDS+=("$APP_PID")
}
