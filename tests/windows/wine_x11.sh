#!/usr/bin/env bash
# Runs a Windows program under Wine on the X display of tests/run-x11.sh, with a window manager
# (openbox), in the desktop tests' own prefix (build/windows/wineprefix-desktop, made once; its
# user is named with non-ASCII letters). Wine without a display cannot make top-level windows.
#   tests/windows/wine_x11.sh <build/windows> <program.exe> [args...]
# With ZELVIO_WINE_PANEL set, a panel with a status area is started on the display first.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export USER="Zoë-Ж"
export WINEPREFIX="$build/wineprefix-desktop"
openbox >/dev/null 2>&1 &
wm=$!
panel=""
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; kill $wm $panel 2>/dev/null || true' EXIT
if [ -n "${ZELVIO_WINE_PANEL:-}" ]; then
  # A status area (xfce4-panel's XEmbed tray) for the program's tray icons; Wine docks them only
  # into one that is there when its desktop starts.
  xfce4-panel --disable-wm-check >/dev/null 2>&1 &
  panel=$!
  for _ in $(seq 600); do
    python3 "$(dirname "$0")/x11_selection_owner.py" _NET_SYSTEM_TRAY_S0 && break
    sleep 0.1
  done
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
fi
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1
/usr/lib/wine/wine64 "$@"
