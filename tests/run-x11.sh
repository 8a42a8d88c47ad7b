#!/usr/bin/env bash
# Runs a command in a network namespace of its own (loopback only), under its own Xvfb display
# and a private D-Bus session bus, with private XDG folders, so tests never touch the user's
# desktop or files, and no program outside can answer or hold a port a test listens on (the
# service's stand-ins on 127.0.0.1:443), nor can a test reach anything beyond the machine.
#   tests/run-x11.sh <command> [args...]
# Exports DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME, XDG_*; the command's exit status is ours.
# Needs root (as the namespaces of the service tests do).
set -euo pipefail

if [ -z "${ZELVIO_X11_NET:-}" ]; then
  # The bus and the display are started inside too: the bus address and the X server's
  # abstract sockets belong to the network namespace they were made in.
  unshare --net true 2>/dev/null ||
    { echo "run-x11: cannot make a network namespace of its own (run as root)" >&2; exit 1; }
  export ZELVIO_X11_NET=1
  # A mount namespace too, for a folder of X sockets of its own (below).
  exec unshare --net --mount --propagation private -- "$0" "$@"
fi
if [ -z "${ZELVIO_IN_X11:-}" ]; then
  # The display's socket file is this run's own: the engine's sandboxed web processes have a
  # network namespace of their own, so they reach the display through the file, never through
  # the abstract socket, and a file of another run's server must not stand in for it.
  mkdir -p /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
  ip link set lo up
  # A second loopback address: the C library answers a name lookup asked "IPv4 only, if this
  # machine has IPv4" (as GIO asks, each family apart) only when an IPv4 address other than
  # 127.0.0.1 exists; without it the hosts file's names would not be found.
  ip addr add 127.0.0.2/8 dev lo
  # Loopback and nothing else (a kernel's fallback tunnel devices have no address): a test's
  # listener is the only one that can answer.
  others=$(ip -o addr show | awk '$2 != "lo"')
  [ -z "$others" ] || { echo "run-x11: network namespace not private: $others" >&2; exit 1; }
  case "$(ip -o addr show dev lo)" in
    *"inet 127.0.0.1/8"*) ;;
    *) echo "run-x11: loopback is not up" >&2; exit 1 ;;
  esac
  export ZELVIO_IN_X11=1
  exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d /tmp/zelvio-x11.XXXXXX)
cleanup() {
  local status=$?
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  # The engine's helper processes can outlive the command by a moment and still write their
  # caches under HOME: the folder is removed once they are done, and its removal never decides
  # the result.
  for _ in $(seq 100); do
    rm -rf "$work" 2>/dev/null && break
    sleep 0.1
  done
  exit "$status"
}
trap cleanup EXIT

# The server picks a free display number itself and reports it, so parallel runs never race.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 1200); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "run-x11: Xvfb reported no display" >&2; cat "$work/xvfb.log" >&2; exit 1; }
disp=":$(head -n1 "$work/display")"
# On a loaded machine the server can take many seconds to accept its first client; a command
# started before then fails to open the display (a window manager would simply exit).
ready=""
for _ in $(seq 1200); do
  DISPLAY="$disp" xdpyinfo >/dev/null 2>&1 && { ready=1; break; }
  sleep 0.05
done
[ -n "$ready" ] || { echo "run-x11: display $disp never accepted a client" >&2; exit 1; }

export DISPLAY="$disp" GDK_BACKEND=x11 NO_AT_BRIDGE=1
export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export ZELVIO_TEST_WORK="$work"
# The session bus started above, before these folders were chosen: the services it starts on
# demand (the accessibility bus among them) get them too, or they would keep their sockets in
# the real home, shared with every other test run on the machine, whose end removes them.
dbus-update-activation-environment HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME \
  XDG_RUNTIME_DIR DISPLAY

"$@"
