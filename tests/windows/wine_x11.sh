#!/usr/bin/env bash
# Runs a Windows program under Wine on the X display of tests/run-x11.sh, with a window manager
# (openbox), in the desktop tests' own prefix (build/windows/wineprefix-desktop, made once; its
# user is named with non-ASCII letters). Wine without a display cannot make top-level windows.
#   tests/windows/wine_x11.sh <build/windows> <program.exe> [args...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export USER="Zoë-Ж"
export WINEPREFIX="$build/wineprefix-desktop"
openbox >/dev/null 2>&1 &
wm=$!
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; kill $wm 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
fi
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1
/usr/lib/wine/wine64 "$@"
